#include "analysis/clippingrun.h"

#include "analysis/histogram.h"
#include "audio/readfile.h"
#include "audio/wavheader.h"

#include <algorithm>
#include <vector>

TClippingRuns::TClippingRuns(int32_t clippingmin, int32_t clippingmax)
    : lowslot_(clippingmin == noclippinglevel ? -1 : clippingmin),
      highslot_(clippingmax == noclippinglevel ? histogramslots : clippingmax) {}

void TClippingRuns::add(const unsigned char* p, std::size_t bytes) {
  const std::size_t frames = bytes / 4;
  for (std::size_t i = 0; i < frames; ++i, p += 4) {
    const uint32_t frame = le32(p);
    const uint32_t slots[2] = {(frame & 0xFFFFu) ^ 0x8000u, (frame >> 16) ^ 0x8000u};
    for (int c = 0; c < 2; ++c) {
      const auto slot = static_cast<int32_t>(slots[c]);
      if (slot > lowslot_ && slot < highslot_) {
        length_[c] = 0;
        continue;
      }
      length_[c] = length_[c] > 0 && slots[c] == value_[c] ? length_[c] + 1 : 1;
      value_[c] = slots[c];
      longest_ = std::max(longest_, length_[c]);
    }
  }
}

int64_t longestclippingrun(const std::string& filename, int64_t firstframe, int32_t clippingmin,
                           int32_t clippingmax, const TProgress& progress) {
  if (clippingmin == noclippinglevel && clippingmax == noclippinglevel)
    return 0;
  TWavFormat format;
  if (!readwavheader(filename, format))
    throw EFileError("No cd wav format");
  const TReadFile file(filename);
  const int64_t end = format.dataoffset + static_cast<int64_t>(format.datasize);
  int64_t pos = format.dataoffset + 4 * std::max<int64_t>(firstframe, 0);
  TClippingRuns runs(clippingmin, clippingmax);
  std::vector<unsigned char> buffer(1 << 20);  // a multiple of 4: frames never straddle two reads
  while (pos < end && !progress.breakrequested()) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(end - pos, buffer.size()));
    const std::size_t got = file.readAt(pos, buffer.data(), want);
    runs.add(buffer.data(), got);
    if (got < want)
      break;  // the file ends inside the data chunk
    pos += static_cast<int64_t>(got);
  }
  return runs.longest();
}
