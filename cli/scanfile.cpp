#include "scanfile.h"

#include "figures/figurefamily.h"
#include "scanpaths.h"

#include "audio/decodedaudio.h"
#include "audio/pcmwavsource.h"
#include "audio/sourceerrors.h"
#include "audio/wavfile.h"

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

// "1.70"
std::string secondstwo(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// The data chunk as a library check needs it: a size a streaming writer left
// as it began (0xFFFFFFFF, or 0 with samples after it) runs to the end of the
// file; a file that ends before its stated size is damaged, and counting
// what is there would call a fraction of the recording clean.
void checkwavsize(TWavFile& wav) {
  const TWavFormat& h = wav.header();
  const int64_t present = std::max<int64_t>(0, wav.file().size() - h.dataoffset);
  if (h.datasize == UINT32_MAX || (h.datasize == 0 && present > 0)) {
    wav.readtoend();
  } else if (present < static_cast<int64_t>(h.datasize)) {
    const double framebytes = h.blockalign > 0 ? h.blockalign : 4.0;
    const double rate = h.samplerate > 0 ? h.samplerate : 1.0;
    throw EFileError("cut short: " + secondstwo(static_cast<double>(present) / framebytes / rate) + " s of " +
                     secondstwo(static_cast<double>(h.datasize) / framebytes / rate) + " s present");
  }
}

// A WAV file in CD format is the window's own TWavFile, so the figures are
// the window's; a WAV file of another shape is read from the file that check
// opened, never from the name again.
std::unique_ptr<TFrameSource> openwav(const std::string& name) {
  TOpenedWav opened = opencdwav(name);
  if (opened.file) {
    checkreadrate("WAV", opened.file->header().samplerate);
    checkwavsize(*opened.file);
    return std::move(opened.file);
  }
  // A format block too short to describe samples, or no channels at all, is
  // no WAV file of any shape.
  const TWavFormat& f = opened.result.header;
  if (opened.result.check == TCdWavCheck::notcd && f.fmtsize >= 16 && f.channels > 0) {
    checkwavsize(*opened.notcdfile);
    return std::make_unique<TPcmWavSource>(std::move(opened.notcdfile));
  }
  throw EFileError(cdwavmessage(opened.result));
}

// The reader the file's content asks for, whatever its name: a FLAC stream
// named .wav is decoded, a WAV file named .flac is read as WAV. Only a
// content no signature tells goes by the name.
std::unique_ptr<TFrameSource> opensource(const std::string& name) {
  switch (audiocontent(name)) {
  case TAudioContent::wav:
    return openwav(name);
  case TAudioContent::rf64:
    throw unsupportedformat("RF64 WAV (a WAV file over 4 GiB)");
  case TAudioContent::decoded:
    return opendecodedsource(name);
  case TAudioContent::unknown:
    break;
  }
  if (isdecodedaudio(name))
    return opendecodedsource(name);
  if (islossyaudio(name))
    throw unsupportedformat(lowerextension(name));
  return openwav(name);
}

// The frames of one track of an image: a stretch of another source, read
// as a source of its own.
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
    const std::size_t allowed = static_cast<std::size_t>(std::min<int64_t>(left_ * 4, static_cast<int64_t>(bytes)));
    const std::size_t got = allowed > 0 ? inner_->read(dst, allowed) : 0;
    left_ -= static_cast<int64_t>(got / 4);
    return got;
  }
  void rewind() override {
    inner_->rewind();
    const int64_t skipped = inner_->skip(first_);
    left_ = skipped == first_ ? count_ : 0;
  }
  int64_t skip(int64_t frames) override {
    const int64_t n = inner_->skip(std::min(frames, left_));
    left_ -= n;
    return n;
  }
  const std::string& name() const override { return name_; }
  uint16_t lowbits() const override { return inner_->lowbits(); }

private:
  std::unique_ptr<TFrameSource> inner_;
  int64_t first_, count_, left_ = 0;
  std::string name_;
  TSourceInfo info_;
};

// True when some right sample of the source is not 0: read only for a file
// whose left channel held nothing to count.
bool rightchannelsounds(TFrameSource& source) {
  source.rewind();
  std::vector<unsigned char> block(1 << 16);
  for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;)
    for (std::size_t i = 2; i + 1 < got; i += 4)
      if (block[i] != 0 || block[i + 1] != 0)
        return true;
  return false;
}

} // namespace

namespace {

TScanResult scansource(const std::string& name, const std::function<std::unique_ptr<TFrameSource>()>& open,
                       const TScanOptions& options, TProgress& progress) {
  TScanResult result;
  result.file = name;
  try {
    const std::unique_ptr<TFrameSource> source = open();
    const TSourceInfo& info = source->info();
    TAnalysis a = analysefile(*source, options, progress);
    // The counting starts at the left channel's first sound; with none, a
    // clipped right channel would read clean.
    if (a.info.countedframes == 0 && a.info.silentframes > 0 && rightchannelsounds(*source))
      throw EFileError("left channel silent throughout: nothing counted");
    result.format = info.format;
    result.bits = info.bits;
    result.channels = info.channels;
    result.samplerate = info.samplerate;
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
  return scansource(name, [&] { return opensource(name); }, options, progress);
}

TScanResult scancuetrack(const std::string& name, const TScanCueTrack& track, const TScanOptions& options,
                         TProgress& progress) {
  TScanResult result = scansource(
      name,
      [&]() -> std::unique_ptr<TFrameSource> {
        std::unique_ptr<TFrameSource> image = opensource(track.image);
        const int64_t rate = image->info().samplerate;
        // A CD frame is 1/75 s: 588 frames at 44100 Hz.
        const int64_t first = track.start * rate / 75;
        const int64_t end = track.end >= 0 ? track.end * rate / 75 : image->info().frames;
        if (end < 0)
          throw EFileError("the image \"" + track.image + "\" announces no length: its last track cannot be cut");
        if (first >= end)
          throw EFileError("the CUE sheet places this track after the end of its image");
        return std::make_unique<TRangeSource>(std::move(image), first, end - first, name);
      },
      options, progress);
  if (result.ok && result.frames < (track.end >= 0 ? (track.end - track.start) * result.samplerate / 75 : 0))
  {
    result = TScanResult{};
    result.file = name;
    result.error = "the image ends before this track does";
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
