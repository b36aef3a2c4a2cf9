#include "scanfile.h"

#include "figures/figurefamily.h"
#include "scanpaths.h"

#include "audio/opensource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>

#include <exception>
#include <functional>
#include <memory>

TStatisticsFigures TScanResult::figures() const {
  return statisticsfigures(statistics.lowestslot, statistics.highestslot, statistics.mediumvalue,
                           statistics.rmsvalue, levels.min, levels.max);
}

TScanTails scantails(const THistogram& histleft, const THistogram& histright) {
  // Each channel counts fewer than 2^31 samples, so a sum of both over a bin
  // of slots that are part of one table each fits 32 bits unsigned.
  auto bin = [&](int32_t first) {
    uint64_t sum = 0;
    for (int32_t s = first; s < first + TScanTails::binslots; ++s)
      sum += static_cast<uint64_t>(histleft[s]) + static_cast<uint64_t>(histright[s]);
    return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  };
  TScanTails t;
  t.low.resize(TScanTails::bins);
  t.high.resize(TScanTails::bins);
  for (int32_t i = 0; i < TScanTails::bins; ++i) {
    t.low[i] = bin(i * TScanTails::binslots);
    t.high[i] = bin(TScanTails::highfirstslot + i * TScanTails::binslots);
  }
  return t;
}

namespace {

// The frames of one track of an image: a stretch of another source, read
// as a source of its own; `count` -1 runs to the image's end, for the last
// track of an image whose length is not known before its end (a lossy
// stream's).
class TRangeSource : public TFrameSource {
public:
  TRangeSource(std::unique_ptr<TFrameSource> inner, int64_t first, int64_t count, std::string name)
      : inner_(std::move(inner)), first_(first), count_(count), name_(std::move(name)) {
    info_ = inner_->info();
    info_.frames = count_;
    rewind();
  }
  const TSourceInfo& info() const override { return info_; }
  std::size_t read(unsigned char* dst, std::size_t bytes) override {
    const std::size_t allowed =
        count_ < 0 ? bytes : static_cast<std::size_t>(std::min<int64_t>(left_ * 4, static_cast<int64_t>(bytes)));
    const std::size_t got = allowed > 0 ? inner_->read(dst, allowed) : 0;
    left_ -= static_cast<int64_t>(got / 4);
    return got;
  }
  void rewind() override {
    inner_->rewind();
    const int64_t skipped = inner_->skip(first_);
    left_ = skipped != first_ ? 0 : count_ < 0 ? INT64_MAX : count_;
  }
  int64_t skip(int64_t frames) override {
    const int64_t n = inner_->skip(std::min(frames, left_));
    left_ -= n;
    return n;
  }
  const std::string& name() const override { return name_; }
  uint16_t lowbits() const override { return inner_->lowbits(); }
  int64_t overs() const override { return inner_->overs(); }
  int64_t longestoverrun() const override { return inner_->longestoverrun(); }

private:
  std::unique_ptr<TFrameSource> inner_;
  int64_t first_, count_, left_ = 0;
  std::string name_;
  TSourceInfo info_;
};

} // namespace

namespace {

TScanResult scansource(const std::string& name, const std::function<std::unique_ptr<TFrameSource>()>& open,
                       const TScanOptions& options, TProgress& progress) {
  TScanResult result;
  result.file = name;
  try {
    const std::unique_ptr<TFrameSource> source = open();
    const TSourceInfo& info = source->info();
    // A codec's low-pass, grid and holes are in every lossy file: the origin
    // check would only find what the file's name already says.
    TScanOptions stages = options;
    stages.origin = stages.origin && !info.lossy;
    TAnalysis a = analysefile(*source, stages, progress);
    checkleftchannel(*source, a.info.countedframes, a.info.silentframes);
    result.format = info.format;
    result.bits = info.bits;
    result.channels = info.channels;
    result.samplerate = info.samplerate;
    result.floatingpoint = info.floatingpoint;
    result.floatovers = source->overs();
    result.lossy = info.lossy;
    result.overrun = source->longestoverrun();
    result.frames = a.info.frames;
    result.countedframes = a.info.countedframes;
    for (const TFigureFamily* family : figurefamilies())
      family->take(a, result);
    result.ok = true;
  } catch (const std::exception& e) {
    result = TScanResult{};
    result.file = name;
    result.error = e.what();
  }
  return result;
}

} // namespace

TScanResult scanfile(const std::string& name, const TScanOptions& options, TProgress& progress) {
  return scansource(name, [&] { return openaudiosource(name); }, options, progress);
}

TScanResult scancuetrack(const std::string& name, const TScanCueTrack& track, const TScanOptions& options,
                         TProgress& progress) {
  TScanResult result = scansource(
      name,
      [&]() -> std::unique_ptr<TFrameSource> {
        std::unique_ptr<TFrameSource> image = openaudiosource(track.image);
        const int64_t rate = image->info().samplerate;
        // A CD frame is 1/75 s: 588 frames at 44100 Hz.
        const int64_t first = track.start * rate / 75;
        const int64_t end = track.end >= 0 ? track.end * rate / 75 : image->info().frames;
        if (end >= 0 && first >= end)
          throw EFileError("the CUE sheet places this track after the end of its image");
        return std::make_unique<TRangeSource>(std::move(image), first, end < 0 ? -1 : end - first, name);
      },
      options, progress);
  if (result.ok && result.frames < (track.end >= 0 ? (track.end - track.start) * result.samplerate / 75 : 0))
  {
    result = TScanResult{};
    result.file = name;
    result.error = "the image ends before this track does";
  }
  if (result.ok && track.end < 0 && result.frames == 0) {
    result = TScanResult{};
    result.file = name;
    result.error = "the CUE sheet places this track after the end of its image";
  }
  if (options.tags && result.ok) {
    TTrackTags tags;
    tags.title = track.title;
    tags.artist = track.performer;
    tags.album = track.album;
    tags.albumartist = track.albumperformer;
    tags.track = track.number;
    result.tags = tags;
  }
  return result;
}

void readtagsinto(TScanResult& result, const TScanOptions& options) {
  if (options.tags && result.ok)
    result.tags = readtracktags(result.file);
}

int scanexitstatus(bool anyfailed, bool anyflagged) {
  if (anyfailed)
    return 2;
  return anyflagged ? 1 : 0;
}
