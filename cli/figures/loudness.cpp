// Loudness and true peak (ITU-R BS.1770-4, EBU Tech 3341/3342), measured in
// the counting's pass, with the ReplayGain 2.0 track and album gains.
#include "figurefamily.h"

#include "columnkit.h"

#include "cli/reportplots.h"

#include <algorithm>
#include <cstdio>

using namespace columnkit;

const TFigureFamily& loudnessfigures();

namespace {

// An album's loudness: its tracks measured as one programme, the blocks of
// all of them gated together (not a mean of the tracks' figures), as a
// player's album gain needs it.
class TLoudnessSums : public TAlbumSums {
public:
  void add(const TScanResult& track) override {
    if (!track.loudness)
      return;
    measured_ = true;
    momentary_.add(track.loudness->momentaryblocks);
    shortterm_.add(track.loudness->shorttermblocks);
    truepeak_ = std::max(truepeak_, track.loudness->truepeak);
  }
  std::optional<double> integratedlufs() const { return measured_ ? gatedloudness(momentary_) : std::nullopt; }
  std::optional<double> loudnessrangelu() const {
    return integratedlufs() ? std::optional<double>(loudnessrange(shortterm_)) : std::nullopt;
  }
  std::optional<double> truepeakdbtp() const {
    if (!measured_ || !(truepeak_ > 0))
      return std::nullopt;
    return 20 * std::log10(truepeak_ / 32768.0);
  }
  // ReplayGain 2.0: -18 LUFS minus the integrated loudness.
  std::optional<double> gaindb() const {
    const std::optional<double> lufs = integratedlufs();
    return lufs ? std::optional<double>(-18.0 - *lufs) : std::nullopt;
  }
  // The true peak as a fraction of full scale.
  std::optional<double> peak() const { return measured_ ? std::optional<double>(truepeak_ / 32768.0) : std::nullopt; }

private:
  bool measured_ = false;  // some track's loudness was measured
  TLoudnessBins momentary_, shortterm_;
  double truepeak_ = 0;  // the largest of the tracks', in sample units
};

// The album's sums; an album of no track has none, which reads as nothing
// measured.
const TLoudnessSums& sums(const TAlbum& a) {
  static const TLoudnessSums none;
  const auto* s = static_cast<const TLoudnessSums*>(a.sums(loudnessfigures()));
  return s ? *s : none;
}

// The loudness figures; empty when not measured.
std::string integrated(const TScanResult& r) { return r.loudness ? decibels(r.loudness->integratedlufs) : ""; }
// A range exists only where an integrated loudness does.
std::string range(const TScanResult& r) {
  return r.loudness && r.loudness->integratedlufs ? decibels(r.loudness->loudnessrangelu) : "";
}
std::string truepeak(const TScanResult& r) { return r.loudness ? decibels(r.loudness->truepeakdbtp) : ""; }

std::string integratedtext(const TRowFigures& row) { return integrated(row.r); }
std::string rangetext(const TRowFigures& row) { return range(row.r); }
std::string truepeaktext(const TRowFigures& row) { return truepeak(row.r); }
std::string samplepeaktext(const TRowFigures& row) {
  return row.r.loudness ? decibels(row.r.loudness->samplepeakdbfs) : "";
}
std::string overstext(const TRowFigures& row) {
  if (!row.r.loudness)
    return std::string();
  const TLoudness& l = *row.r.loudness;
  return std::isfinite(l.truepeakdbtp) || l.truepeakovers > 0 ? std::to_string(l.truepeakovers) : std::string();
}
std::string firstovertext(const TRowFigures& row) {
  if (!row.r.loudness || !row.r.loudness->firsttruepeakover)
    return std::string();
  char text[48];
  const auto rr =
      std::to_chars(text, text + sizeof text, *row.r.loudness->firsttruepeakover, std::chars_format::fixed, 5);
  return std::string(text, rr.ptr);
}
// ReplayGain 2.0: the gain that brings the file to -18 LUFS, and its true
// peak as a fraction of full scale.
std::string trackgaintext(const TRowFigures& row) {
  return row.r.loudness && row.r.loudness->integratedlufs ? decibels(-18.0 - *row.r.loudness->integratedlufs) : "";
}
std::string trackpeaktext(const TRowFigures& row) {
  if (!row.r.loudness)
    return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", row.r.loudness->truepeak / 32768.0);
  return text;
}
std::string integratedcell(const TRowFigures& row) { return tabledecibels(integrated(row.r)); }
std::string rangecell(const TRowFigures& row) { return tabledecibels(range(row.r)); }
std::string truepeakcell(const TRowFigures& row) { return tabledecibels(truepeak(row.r)); }

std::string albumintegrated(const TAlbum& a) { return decimals(sums(a).integratedlufs()); }
std::string albumrange(const TAlbum& a) { return decimals(sums(a).loudnessrangelu()); }
std::string albumtruepeak(const TAlbum& a) { return decimals(sums(a).truepeakdbtp()); }

std::vector<TScanColumn> columns() {
  return {
      withalbum(withcell(number<integratedtext>(
                             "integrated_lufs",
                             "the gated loudness of the whole file in LUFS (null when everything is gated out: "
                             "silence, or under 0.4 s). Pop masters of the loudness war read -8 to -5; streaming "
                             "services play at about -14, broadcast at -23. A mono file counts as played on two "
                             "loudspeakers (about 3 LU above its one channel measured alone)"),
                         "LUFS", 7, integratedcell, "integrated loudness, one decimal"),
                albumintegrated),
      withalbum(withcell(number<rangetext>("loudness_range_lu",
                                           "the spread of the short-term loudness in LU (10th to 95th percentile "
                                           "of 3 s blocks): a few LU for a crushed master, 10 to 20 for classical "
                                           "music"),
                         "LRA", 5, rangecell, "loudness range, one decimal"),
                albumrange),
      number<samplepeaktext>("sample_peak_dbfs", "the largest sample magnitude relative to 32768, in dB"),
      withalbum(withcell(number<truepeaktext>("true_peak_dbtp",
                                              "the largest magnitude between the samples (four times "
                                              "oversampled), in dBTP, never below the sample peak. Above -1 dBTP "
                                              "the file may clip after MP3/AAC encoding or in a converter, even "
                                              "with no sample at full scale"),
                         "TP dBTP", 8, truepeakcell, "true peak, one decimal"),
                albumtruepeak),
      number<overstext>("true_peak_overs",
                        "how many separate stretches of the oversampled signal go above 0 dBTP (either channel)"),
      number<firstovertext>("first_true_peak_over", "the first of them in seconds, or null"),
      number<trackgaintext>("replaygain_track_gain_db",
                            "ReplayGain 2.0 track gain: -18 LUFS minus the integrated loudness, in dB"),
      number<trackpeaktext>("replaygain_track_peak",
                            "ReplayGain track peak: the true peak as a fraction of full scale"),
  };
}

void take(TAnalysis& a, TScanResult& r) { r.loudness = std::move(a.loudness); }

}  // namespace

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLoudness, R> {
  auto& [integratedlufs, loudnessrangelu, samplepeakdbfs, truepeakdbtp, samplepeak, truepeak, truepeakovers,
         firsttruepeakover, truepeakoverstarts, frames, momentaryblocks, shorttermblocks] = r;
  s(integratedlufs), s(loudnessrangelu), s(samplepeakdbfs), s(truepeakdbtp), s(samplepeak), s(truepeak);
  s(truepeakovers), s(firsttruepeakover), s(truepeakoverstarts), s(frames), s(momentaryblocks), s(shorttermblocks);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLoudnessBins, R> {
  auto& [binsperlu, bins, counts, meansquares] = r;
  s(binsperlu), s(bins), s(counts), s(meansquares);
}

namespace {

void write(TStoreWriter& s, const TScanResult& r) { s(r.loudness); }

// Bins of the size the meter makes, each once and in order, each with its
// count and its energy.
bool sound(const TLoudnessBins& b, int32_t binsperlu) {
  if (b.binsperlu != binsperlu || b.counts.size() != b.bins.size() || b.meansquares.size() != b.bins.size())
    return false;
  for (std::size_t i = 0; i < b.bins.size(); ++i)
    if (b.bins[i] < 0 || (i > 0 && b.bins[i] <= b.bins[i - 1]))
      return false;
  return true;
}

void read(TStoreReader& s, TScanResult& r) {
  s(r.loudness);
  if (!r.loudness)
    return;
  const TLoudness& l = *r.loudness;
  // Each bin of blocks has its count and its energy; the meter keeps the
  // starts of the counted stretches up to its limit: any other number is
  // damage.
  if (!sound(l.momentaryblocks, TLoudnessBins::momentaryperlu) ||
      !sound(l.shorttermblocks, TLoudnessBins::shorttermperlu) ||
      l.truepeakoverstarts.size() !=
          static_cast<std::size_t>(std::clamp<int64_t>(l.truepeakovers, 0, TLoudness::maxtruepeakoverstarts)))
    s.fail();
}

std::string shown(const std::optional<double>& v, int places) {
  const std::string t = decimals(v, places);
  return t.empty() ? std::string("-") : t;
}
std::string figure(const std::optional<double>& v, int places) { return v ? fixed(*v, places) : std::string(); }

std::vector<TAlbumFigure> albums() {
  TAlbumFigure lufs, lra, tp, gain, peak;
  lufs.json = "integrated_lufs", lufs.value = albumintegrated, lufs.heading = "LUFS";
  lufs.table = [](const TAlbum& a) { return ", " + shown(sums(a).integratedlufs(), 1) + " LUFS"; };
  lufs.cell = [](const TAlbum& a) { return figure(sums(a).integratedlufs(), 1); };
  lufs.help = "the loudness of all its tracks as one programme (their blocks gated together)";
  lra.json = "loudness_range_lu", lra.value = albumrange, lra.heading = "LRA";
  lra.table = [](const TAlbum& a) { return ", LRA " + shown(sums(a).loudnessrangelu(), 1) + " LU"; };
  lra.cell = [](const TAlbum& a) { return figure(sums(a).loudnessrangelu(), 1); };
  lra.help = "the loudness range of that programme";
  tp.json = "true_peak_dbtp", tp.value = albumtruepeak, tp.heading = "TP dBTP";
  tp.table = [](const TAlbum& a) { return ", TP " + shown(sums(a).truepeakdbtp(), 1) + " dBTP"; };
  tp.cell = [](const TAlbum& a) { return figure(sums(a).truepeakdbtp(), 1); };
  tp.help = "the largest true peak of its tracks";
  gain.json = gain.csv = "replaygain_album_gain_db", gain.heading = "Album gain dB";
  gain.value = [](const TAlbum& a) { return decimals(sums(a).gaindb()); };
  gain.table = [](const TAlbum& a) { return ", album gain " + shown(sums(a).gaindb(), 2) + " dB"; };
  gain.cell = [](const TAlbum& a) { return figure(sums(a).gaindb(), 2); };
  gain.help = "ReplayGain 2.0 album gain: -18 LUFS minus the album's loudness, in dB";
  peak.json = peak.csv = "replaygain_album_peak";
  peak.value = [](const TAlbum& a) { return decimals(sums(a).peak(), 6); };
  peak.table = [](const TAlbum& a) { return ", peak " + shown(sums(a).peak(), 6); };
  peak.help = "ReplayGain album peak: the album's true peak as a fraction of full scale";
  return {lufs, lra, tp, gain, peak};
}

}  // namespace

const TFigureFamily& loudnessfigures() {
  static const TFigureFamily family = [] {
    TFigureFamily f;
    f.name = "loudness";
    f.option = &TScanOptions::loudness;
    f.options = {{"--loudness", "--loudness", 0, false,
                  "also loudness and true peak (ITU-R BS.1770-4, EBU Tech 3341/3342), measured in the same pass "
                  "as the counting: integrated loudness (LUFS), loudness range (LU), sample and true peak; see the "
                  "keys below",
                  "loudness", &TScanOptions::loudness}};
    f.columns = columns();
    f.take = take;
    f.write = write;
    f.read = read;
    f.albumsums = []() -> std::unique_ptr<TAlbumSums> { return std::make_unique<TLoudnessSums>(); };
    f.albumfigures = albums();
    f.albumplace = 20;
    f.summary = [](const TScanOptions&) { return std::string("loudness and true peak"); };
    f.keysnote = "null where a figure does not exist";
    return f;
  }();
  return family;
}
