// Any bytes through the in-process decoder: open, read every frame, rewind,
// read again, and once more after skipping half. What opens must keep its
// promises: a sane format, whole frames, the same bytes on every pass, and
// a skip that lands where reading would. Refusals and decoding errors are
// fine; a crash, a hang or a broken promise is a finding. The decoder opens
// files by name, so each input is written to one private file first.
#include "audio/avsource.h"
#include "audio/tempwav.h"
#include "fuzz/fuzzinput.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string inputname;

struct TPass {
  uint64_t bytes = 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over everything delivered
  bool failed = false;
};

// Reads to the end in blocks of an odd-looking size, so that frames straddle
// the reads.
TPass readpass(TFrameSource& source) {
  static std::vector<unsigned char> buf(12340);
  TPass pass;
  try {
    for (;;) {
      const std::size_t got = source.read(buf.data(), buf.size());
      if (got == 0)
        break;
      if (got % 4 != 0 || got > buf.size())
        std::abort();
      for (std::size_t i = 0; i < got; ++i)
        pass.hash = (pass.hash ^ buf[i]) * 1099511628211ull;
      pass.bytes += got;
    }
  } catch (const std::exception&) {
    pass.failed = true;
  }
  return pass;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  inputname = fuzzinput::create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzinput::write(inputname, data, size);
  std::unique_ptr<TFrameSource> source;
  try {
    source = std::make_unique<TAvSource>(inputname);
  } catch (const std::exception&) {
    return 0;  // refused or unreadable: a clear error is all we ask
  }
  const TSourceInfo& info = source->info();
  if (info.samplerate < 8000 || info.samplerate > 384000 || info.channels < 1 || info.channels > 2 ||
      info.bits < 1 || info.bits > 32 || info.frames < -1)
    std::abort();

  const TPass first = readpass(*source);
  try {
    source->rewind();
  } catch (const std::exception&) {
    std::abort();  // it opened once from the same descriptor
  }
  const TPass second = readpass(*source);
  if (first.failed != second.failed || first.bytes != second.bytes || first.hash != second.hash)
    std::abort();

  if (!first.failed) {
    const int64_t frames = static_cast<int64_t>(first.bytes / 4);
    source->rewind();
    const int64_t skipped = source->skip(frames / 2);
    if (skipped != frames / 2)
      std::abort();
    const TPass rest = readpass(*source);
    if (rest.failed || rest.bytes != first.bytes - 4 * static_cast<uint64_t>(skipped))
      std::abort();
  }
  return 0;
}
