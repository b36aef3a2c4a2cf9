#include "analysis/counting/clippingrun.h"

#include "analysis/counting/histogram.h"
#include "audio/readfile.h"
#include "audio/wavfile.h"

#include <algorithm>
#include <vector>

TClippingRuns::TClippingRuns(const TClippingLevels& levels)
    : quiet_(TQuietRange::notclipping(levels)), anyclipping_(quietscan()) {}

std::size_t TClippingRuns::walk(const unsigned char* p, std::size_t frames) {
  // In locals and without branches on the samples: clipped music turns
  // from quiet to clipping and back every few samples, which a branch per
  // sample mispredicts. A quiet sample leaves length 0, so the value it
  // leaves behind extends nothing: 0 + 1 is where a run starts anyway.
  uint16_t value[2] = {value_[0], value_[1]};
  int64_t length[2] = {length_[0], length_[1]};
  int64_t longest = longest_;
  std::size_t i = 0;
  for (; i < frames; ++i, p += 4) {
    const uint32_t frame = le32(p);
    const uint16_t raw[2] = {static_cast<uint16_t>(frame & 0xFFFFu), static_cast<uint16_t>(frame >> 16)};
    const int64_t clips[2] = {quiet_.quiet(raw[0]) ? 0 : 1, quiet_.quiet(raw[1]) ? 0 : 1};
    if ((clips[0] | clips[1]) == 0)
      break;
    for (int c = 0; c < 2; ++c) {
      const int64_t extended = raw[c] == value[c] ? length[c] + 1 : 1;
      length[c] = extended & -clips[c];
      value[c] = raw[c];
      longest = std::max(longest, length[c]);
    }
  }
  value_[0] = value[0];
  value_[1] = value[1];
  length_[0] = length[0];
  length_[1] = length[1];
  longest_ = longest;
  return i;
}

std::size_t TClippingRuns::quietframes(const unsigned char* p, std::size_t frames) const {
  // The looks start small and grow, so that the next clipping value close
  // by costs little and a long quiet stretch goes at the speed of the scan.
  std::size_t stride = 16;
  std::size_t k = 0;
  while (k < frames) {
    const std::size_t m = std::min(stride, frames - k);
    if (anyclipping_(p + 4 * k, 2 * m, quiet_)) {
      while (quiet_.quiet(le16(p + 4 * k)) && quiet_.quiet(le16(p + 4 * k + 2)))
        ++k;
      return k;
    }
    k += m;
    stride = std::min<std::size_t>(2 * stride, 512);
  }
  return frames;
}

void TClippingRuns::add(const unsigned char* p, std::size_t bytes) {
  // Even where a recording clips, a few samples in a hundred reach a level.
  // The quiet stretches between them are passed over at memory speed (a
  // wholly quiet frame ends the runs of both channels, as walking it
  // would), and only the frames around clipping values are walked.
  const std::size_t frames = bytes / 4;
  std::size_t i = 0;
  while (i < frames) {
    const std::size_t quiet = quietframes(p + 4 * i, frames - i);
    if (quiet > 0) {
      length_[0] = 0;
      length_[1] = 0;
    }
    i += quiet;
    i += walk(p + 4 * i, frames - i);
  }
}

int64_t longestclippingrun(TFrameSource& source, int64_t firstframe, const TClippingLevels& levels,
                           const TProgress& progress) {
  if (!levels.any())
    return 0;
  source.rewind();
  source.skip(std::max<int64_t>(firstframe, 0));
  TClippingRuns runs(levels);
  std::vector<unsigned char> buffer(1 << 20);  // a multiple of 4: frames never straddle two reads
  while (!progress.breakrequested()) {
    const std::size_t got = source.read(buffer.data(), buffer.size());
    runs.add(buffer.data(), got);
    if (got < buffer.size())
      break;  // the data ends
  }
  return runs.longest();
}

int64_t longestclippingrun(const std::string& filename, int64_t firstframe, int32_t clippingmin,
                           int32_t clippingmax, const TProgress& progress) {
  const TClippingLevels levels{clippingmin, clippingmax};
  if (!levels.any())
    return 0;
  TWavFile file(filename);
  if (!file.walked())
    throw EFileError("No cd wav format");
  return longestclippingrun(file, firstframe, levels, progress);
}
