#include "analysis/counting/histogram.h"

#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "progress/progress.h"
#include "audio/wavfile.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t framebytes = 4;
constexpr std::size_t blockframes = 512;
constexpr std::size_t blockbytes = blockframes * framebytes;  // one progress step
// One read per 64 blocks: a system call per 2048-byte block would cost four
// times the counting itself. A multiple of blockbytes, so that a block never
// straddles two reads except at the end of the data.
constexpr std::size_t readbytes = 64 * blockbytes;

constexpr int coarsebins = 4096;  // bin k sums slots 16k .. 16k+15 of both channels

// Index of the first frame whose left sample is not 0, looking at whole
// frames only; the number of whole frames looked at when there is none.
// Leaves the source anywhere.
int64_t leadingsilence(TFrameSource& source) {
  unsigned char block[blockbytes];
  int64_t frame = 0;
  for (;;) {
    const std::size_t got = source.read(block, blockbytes);
    const std::size_t whole = got / framebytes;
    for (std::size_t i = 0; i < whole; ++i)
      if (le16(block + framebytes * i) != 0)
        return frame + static_cast<int64_t>(i);
    frame += static_cast<int64_t>(whole);
    if (got < blockbytes)
      return frame;
  }
}

// Adds the whole frames of `bytes` to the two tables. The slot of a sample is
// its bit pattern with the sign bit flipped: value + 32768. Two frames are
// decoded as one little-endian 64-bit word, left samples in its even 16-bit
// quarters, and their four sign bits flipped by one operation: the loop is
// bound by its instructions per sample, which the counting notices (a tenth
// against one 32-bit word per frame).
int64_t countframes(const unsigned char* p, std::size_t bytes, THistogram& histleft, THistogram& histright) {
  const std::size_t whole = bytes / framebytes;
  constexpr uint64_t signs = 0x8000800080008000ull;
  std::size_t i = 0;
  for (; i + 4 <= whole; i += 4, p += 4 * framebytes) {
    const uint64_t a = le64(p) ^ signs, b = le64(p + 8) ^ signs;
    ++histleft[a & 0xFFFFu];
    ++histright[(a >> 16) & 0xFFFFu];
    ++histleft[(a >> 32) & 0xFFFFu];
    ++histright[a >> 48];
    ++histleft[b & 0xFFFFu];
    ++histright[(b >> 16) & 0xFFFFu];
    ++histleft[(b >> 32) & 0xFFFFu];
    ++histright[b >> 48];
  }
  for (; i < whole; ++i, p += framebytes) {
    const uint32_t frame = le32(p);
    ++histleft[(frame & 0xFFFFu) ^ 0x8000u];
    ++histright[(frame >> 16) ^ 0x8000u];
  }
  return static_cast<int64_t>(whole);
}

int64_t bothchannels(const THistogram& histleft, const THistogram& histright, int32_t slot) {
  return static_cast<int64_t>(histleft[slot]) + histright[slot];
}

// True when `slot` holds the positive pile-up: it stands above the slot just
// inside it and no slot further out holds more. Standing above its inner
// neighbour alone is not enough: the tail of scaled music is a comb of used
// and empty slots, where that holds by chance well inside the pile.
bool ispositivepile(const THistogram& histleft, const THistogram& histright, int32_t slot) {
  const int64_t count = bothchannels(histleft, histright, slot);
  if (count <= bothchannels(histleft, histright, slot - 1))
    return false;
  for (int32_t s = slot + 1; s < histogramslots; ++s)
    if (bothchannels(histleft, histright, s) > count)
      return false;
  return true;
}

// The bin tests, in extended precision. `inner` is the largest of the 59 bins
// just inside b; o1 and o2 are the next bins outwards (absent past the ends).
bool isclippingbin(long double bin, long double inner, const long double* o1, const long double* o2) {
  if (bin > 1.2L * inner + 10.0L)
    return true;
  if (o1 && bin > 10.0L && bin > 1.1L * inner && *o1 > 1.2L * inner)
    return true;
  return o1 && o2 && bin > 10.0L && bin > 1.05L * inner && *o1 > 1.1L * inner && *o2 > 1.2L * inner;
}

} // namespace

TClippingLevels findclippinglevels(const THistogram& histleft, const THistogram& histright) {
  TClippingLevels levels;
  // 64-bit bins: two channels of up to 2^30 counts in 16 slots overflow 32 bits.
  std::array<long double, coarsebins> coarse{};
  {
    std::array<int64_t, coarsebins> sums{};
    for (int32_t i = 0; i < histogramslots; ++i)
      sums[i / 16] += bothchannels(histleft, histright, i);
    for (int k = 0; k < coarsebins; ++k)
      coarse[k] = static_cast<long double>(sums[k]);
  }

  // Negative side: bin 999 (values -16784 .. -16769) outwards to bin 0.
  for (int b = 999; b >= 0; --b) {
    long double inner = -1;
    for (int k = b + 2; k <= b + 60; ++k)
      inner = std::max(inner, coarse[k]);
    const long double* o1 = b > 0 ? &coarse[b - 1] : nullptr;
    const long double* o2 = b > 1 ? &coarse[b - 2] : nullptr;
    if (isclippingbin(coarse[b], inner, o1, o2)) {
      // From the first slot of the bin just inside, down to where the counts
      // stop falling outwards: the inner edge of the pile-up.
      int32_t level = 16 * (b + 1);
      while (level > 0 && bothchannels(histleft, histright, level) > bothchannels(histleft, histright, level - 1))
        --level;
      levels.min = level;
      break;
    }
  }

  // Positive side: bin 3096 (values +16768 .. +16783) outwards to bin 4095.
  for (int b = 3096; b < coarsebins; ++b) {
    long double inner = -1;
    for (int k = b - 60; k <= b - 2; ++k)
      inner = std::max(inner, coarse[k]);
    const long double* o1 = b < coarsebins - 1 ? &coarse[b + 1] : nullptr;
    const long double* o2 = b < coarsebins - 2 ? &coarse[b + 2] : nullptr;
    if (isclippingbin(coarse[b], inner, o1, o2)) {
      // From the first slot of bin b itself (not the mirror of the negative
      // side's start, which would be one slot lower), up to where the counts
      // stop falling outwards. When that first slot is the pile-up itself,
      // walking on would step off the pile and leave every clipped sample
      // below the level, so the level stays on it.
      int32_t level = 16 * b;
      if (!ispositivepile(histleft, histright, level))
        while (level < histogramslots - 1 &&
               bothchannels(histleft, histright, level) > bothchannels(histleft, histright, level + 1))
          ++level;
      levels.max = level;
      break;
    }
  }
  return levels;
}

void findclippinglevels(const THistogram& histleft, const THistogram& histright, int32_t& clippingmin,
                        int32_t& clippingmax) {
  const TClippingLevels levels = findclippinglevels(histleft, histright);
  clippingmin = levels.min;
  clippingmax = levels.max;
}

int64_t clippedsamples(const THistogram& histleft, const THistogram& histright, const TClippingLevels& levels) {
  // The thresholds as slots, from -1 (before the first) to 65537 (past the last).
  const int32_t lowslot = levels.lowerthreshold() + 32768;
  const int32_t highslot = levels.upperthreshold() + 32768;
  int64_t total = 0;
  for (int32_t s = 0; s <= std::min(lowslot, histogramslots - 1); ++s)
    total += bothchannels(histleft, histright, s);
  // Never counts a slot twice, should the two levels ever cross.
  for (int32_t s = std::max({highslot, lowslot + 1, 0}); s < histogramslots; ++s)
    total += bothchannels(histleft, histright, s);
  return total;
}

int64_t clippedsamples(const THistogram& histleft, const THistogram& histright, int32_t clippingmin,
                       int32_t clippingmax) {
  return clippedsamples(histleft, histright, TClippingLevels{clippingmin, clippingmax});
}

THistogramInfo calchistogram(TFrameSource& source, THistogram& histleft, THistogram& histright,
                             int32_t& clippingmin, int32_t& clippingmax, TProgress& progress) {
  progress.start("Calculating Histogram");
  TFinishOnExit finish(progress);
  histleft.fill(0);
  histright.fill(0);
  clippingmin = TClippingLevels::none;
  clippingmax = TClippingLevels::none;

  THistogramInfo info;
  // A decoded stream may not say its length before its end: then it is
  // read to its end, and the bar shows how far through the file that is.
  const bool known = source.info().frames >= 0;
  info.frames = source.info().frames;
  source.rewind();
  info.silentframes = leadingsilence(source);
  source.rewind();
  source.skip(info.silentframes);
  // Counted over the whole chunk although counting starts after the silence:
  // the last blocks then deliver nothing, and the bar still ends at 100 %.
  const int64_t blocks =
      known ? (info.frames + static_cast<int64_t>(blockframes) - 1) / static_cast<int64_t>(blockframes) : INT64_MAX;
  // The frames the source announces past the silence; reads stop there.
  int64_t left =
      known ? std::max<int64_t>(0, info.frames - info.silentframes) * static_cast<int64_t>(framebytes) : INT64_MAX;

  progress.nulstelling();
  if (blocks <= 0) {
    // Less than one frame: nothing to count, and no fraction 1/0 to report.
    progress.updateinfovalue(1.0f);
  } else {
    std::vector<unsigned char> buffer(readbytes);
    std::size_t buffered = 0;  // bytes the last read delivered
    std::size_t used = 0;      // of those, bytes handed to blocks so far
    bool exhausted = false;    // a read came back short: the file or the data ended
    bool fileended = false;    // the file ended before the data did
    for (int64_t j = 1;; ++j) {
      if (used == buffered && !exhausted) {
        const std::size_t want = static_cast<std::size_t>(std::clamp<int64_t>(left, 0, readbytes));
        buffered = want > 0 ? source.read(buffer.data(), want) : 0;
        left -= static_cast<int64_t>(buffered);
        used = 0;
        exhausted = buffered < readbytes;
        fileended = buffered < want;
      }
      const std::size_t take = std::min(blockbytes, buffered - used);
      info.countedframes += countframes(buffer.data() + used, take, histleft, histright);
      used += take;

      // A data size beyond the end of the file (0xFFFFFFFF from a killed
      // encoder) would leave up to two million steps that deliver nothing.
      const bool last = j >= blocks || (fileended && used == buffered);
      const double fraction = known ? static_cast<double>(j) / static_cast<double>(blocks)
                                    : source.fraction(4 * info.silentframes + 4 * info.countedframes);
      progress.updateinfovalue(last ? 1.0f : static_cast<float>(fraction));
      if (last)
        break;
      if (progress.breakrequested()) {
        info.cancelled = true;
        break;
      }
    }
  }

  if (!known)
    info.frames = info.silentframes + info.countedframes;
  findclippinglevels(histleft, histright, clippingmin, clippingmax);
  return info;
}

THistogramInfo calchistogram(const std::string& filename, THistogram& histleft, THistogram& histright,
                             int32_t& clippingmin, int32_t& clippingmax, TProgress& progress) {
  std::unique_ptr<TWavFile> file;
  try {
    file = std::make_unique<TWavFile>(filename);
    // A file of another format would be counted as if it were 16-bit
    // stereo: nothing is read as samples.
    if (file->check() != TCdWavCheck::cdwav)
      throw EFileError("No cd wav format");
  } catch (...) {
    // As after a counting that failed: empty tables, no levels, the report
    // started and finished.
    progress.start("Calculating Histogram");
    progress.finish();
    histleft.fill(0);
    histright.fill(0);
    clippingmin = TClippingLevels::none;
    clippingmax = TClippingLevels::none;
    throw;
  }
  return calchistogram(*file, histleft, histright, clippingmin, clippingmax, progress);
}
