// The WAV reader, then everything that reads samples, on the same bytes: the
// check, the counting with its statistics, and a view of the oscilloscope's
// size at the start and at the end of the data. The readers take file names,
// so each input is written to one private file first.
#include "analysis/histstatistics.h"
#include "analysis/spectrumcalc.h"
#include "audio/readfile.h"
#include "audio/tempwav.h"
#include "audio/wavheader.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int32_t viewwidth = 513;

std::unique_ptr<TPrivateTempDir> folder;
std::string wavname;
// Kept between inputs: fresh 256 KiB tables cost more than the rest of a run.
THistogram histleft, histright;

void writeinput(const uint8_t* data, std::size_t size) {
  const int fd = ::open(wavname.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0)
      std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// One view: W frames from `position`, both channels, and the range the
// traces are scaled to.
int32_t readview(const TReadFile& file, const TWavFormat& format, int64_t position) {
  int16_t values[2 * viewwidth] = {};
  unsigned char raw[4 * viewwidth];
  const std::size_t got = file.readAt(format.dataoffset + 4 * position, raw, sizeof raw);
  for (std::size_t i = 0; i < got / 2; ++i)
    values[i] = les16(raw + 2 * i);
  int32_t min = 40000, max = -40000;
  for (int16_t v : values) {
    min = v < min ? v : min;
    max = v > max ? v : max;
  }
  return max - min;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = std::make_unique<TPrivateTempDir>();
  folder->create();
  wavname = folder->newwavname();
  // libFuzzer leaves through exit(); the folder goes with the static.
  std::atexit([] { folder.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  writeinput(data, size);
  const TCdWavResult check = checkcdwav(wavname);

  TNoProgress none;
  int32_t clippingmin = 0, clippingmax = 0;
  try {
    const THistogramInfo info = calchistogram(wavname, histleft, histright, clippingmin, clippingmax, none);
    if (check.check != TCdWavCheck::cdwav || info.countedframes > info.frames)
      std::abort();  // counted a file the check refused, or more than the chunk holds
    const THistogramStatistics s = calcstatistics(histleft, histright);
    if (s.samples != 2 * info.countedframes)
      std::abort();
    statisticstexts(statisticsfigures(s.lowestslot, s.highestslot, s.mediumvalue, s.rmsvalue, clippingmin,
                                      clippingmax));
    clippedsamples(histleft, histright, clippingmin, clippingmax);
  } catch (const EFileError&) {
    if (check.check == TCdWavCheck::cdwav)
      std::abort();  // the check passed, the counting refused the same bytes
  }

  if (check.check == TCdWavCheck::cdwav) {
    const TReadFile file(wavname);
    const int64_t frames = framesindata(check.header);
    readview(file, check.header, 0);
    readview(file, check.header, frames > viewwidth ? frames - viewwidth : 0);
  }
  return 0;
}
