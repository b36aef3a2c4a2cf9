// Dynamics and limiting: the DR value as remaster collectors quote it, with
// its peak and RMS, and whether the master was soft-clipped or limited.
#include "figurefamily.h"

#include "columnkit.h"

#include "cli/scantags.h"

using namespace columnkit;

const TFigureFamily& dynamicsfigures();

namespace {

// An album's DR: the rounded mean of its tracks' values (ties to even).
class TDrSums : public TAlbumSums {
public:
  void add(const TScanResult& track) override {
    if (track.dynamicrange && track.dynamicrange->dr) {
      sum_ += *track.dynamicrange->dr;
      ++tracks_;
    }
  }
  std::optional<int32_t> dr() const {
    if (tracks_ == 0)
      return std::nullopt;
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum_) / static_cast<double>(tracks_)));
  }

private:
  int64_t sum_ = 0, tracks_ = 0;  // of the tracks with a DR value
};

std::optional<int32_t> albumdrvalue(const TAlbum& a) {
  const auto* sums = static_cast<const TDrSums*>(a.sums(dynamicsfigures()));
  return sums ? sums->dr() : std::nullopt;
}

std::string drtext(const TRowFigures& row) { return row.r.dynamicrange ? integer(row.r.dynamicrange->dr) : ""; }
std::string drpeaktext(const TRowFigures& row) {
  return row.r.dynamicrange ? decibels(row.r.dynamicrange->peakdbfs) : "";
}
std::string drrmstext(const TRowFigures& row) {
  return row.r.dynamicrange ? decibels(row.r.dynamicrange->rmsdbfs) : "";
}
std::string limitedtext(const TRowFigures& row) {
  return row.r.limiting ? (row.r.limiting->limited ? "true" : "false") : "";
}
// The figure `limited` rests on, three decimals: a user can draw their own
// line (TLimiting: 1 is the scanner's).
std::string scoretext(const TRowFigures& row) {
  if (!row.r.limiting || !row.r.limiting->score)
    return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *row.r.limiting->score);
  return text;
}
std::string limitedcell(const TRowFigures& row) {
  return row.r.limiting ? (row.r.limiting->limited ? "yes" : "no") : "-";
}

std::string albumdr(const TAlbum& a) { return integer(albumdrvalue(a)); }

std::vector<TScanColumn> columns() {
  return {
      withalbum(withcell(number<drtext>("dr", "the DR value (integer; null for silence)"), "DR", 3, cellor<drtext>,
                         "the DR value"),
                albumdr),
      number<drpeaktext>("dr_peak_dbfs", "the largest 3-second block peak in dBFS"),
      number<drrmstext>("dr_rms_dbfs", "the mean 3-second block RMS, averaged over the channels, in dBFS"),
      withcell(number<limitedtext>("limited",
                                   "true when the loudest moments are pressed under one ceiling, as soft clipping "
                                   "and limiting leave them: limiting_score at least 1"),
               "Limited", 7, limitedcell, "yes when the master was soft-clipped or limited"),
      withcell(number<scoretext>("limiting_score",
                                 "the figure limited rests on (limited at 1 and more; at most 100), null when there "
                                 "is none: under 3 s, or when the loudest peaks are copies of one sound"),
               "Lim score", 9, cellor<scoretext>, "the limiting score, limited at 1 and more"),
  };
}

void take(TAnalysis& a, TScanResult& r) {
  r.dynamicrange = std::move(a.dynamicrange);
  r.limiting = a.limiting;
}

}  // namespace

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TDynamicRange, R> {
  auto& [dr, exact, peakdbfs, rmsdbfs, blocks] = r;
  s(dr), s(exact), s(peakdbfs), s(rmsdbfs), s(blocks);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLimiting, R> {
  auto& [score, limited] = r;
  s(score), s(limited);
}

namespace {

template <class S, class R>
void stored(S& s, R& r) {
  s(r.dynamicrange), s(r.limiting);
}

std::vector<TAlbumFigure> albums() {
  TAlbumFigure dr;
  dr.json = "dr", dr.value = albumdr, dr.heading = "DR";
  dr.table = [](const TAlbum& a) {
    const std::optional<int32_t> value = albumdrvalue(a);
    return ", DR " + (value ? std::to_string(*value) : std::string("-"));
  };
  dr.cell = albumdr;
  dr.help = "the rounded mean of its tracks' DR values";
  return {dr};
}

}  // namespace

const TFigureFamily& dynamicsfigures() {
  static const TFigureFamily family = [] {
    TFigureFamily f;
    f.name = "dynamics";
    f.option = &TScanOptions::dynamics;
    f.options = {{"--dr", "--dr", 0, false,
                  "also the dynamic range value as remaster collectors quote it (the DR meter's procedure: "
                  "3-second blocks, the second-highest block peak over the RMS of the loudest fifth) with its peak "
                  "and RMS, and whether the master was soft-clipped or limited (its loudest moments pressed under "
                  "one ceiling): limited is true when limiting_score is at least 1. The score is the larger of 1.75 "
                  "over how many dB the loudest 2 % of the 21.8 ms stretch peaks span (untouched music and speech "
                  "span 1.85 dB and more), and of the top dB's samples per unit of magnitude over those 1 to 4 dB "
                  "under the top, over 0.35 (a shoulder under the peak); at most 100. None under 3 s, and none when "
                  "the loudest peaks are copies of one sound (a sampled hit played at one velocity again and "
                  "again, a repeated loop: every copy peaks where the first did, limited or not). Steady tones and "
                  "steady noise read limited: their every moment peaks alike. Counted in the same pass as the "
                  "clipping",
                  "dr", &TScanOptions::dynamics}};
    f.columns = columns();
    f.take = take;
    f.write = stored<TStoreWriter, const TScanResult>;
    f.read = stored<TStoreReader, TScanResult>;
    f.albumsums = []() -> std::unique_ptr<TAlbumSums> { return std::make_unique<TDrSums>(); };
    f.albumfigures = albums();
    f.albumplace = 10;
    f.problems = {{"limited", "Limited", "limited", nullptr,
                   [](const TScanResult& r) { return r.ok && r.limiting && r.limiting->limited; }}};
    f.summary = [](const TScanOptions&) { return std::string("DR and limiting"); };
    return f;
  }();
  return family;
}

std::optional<int32_t> albumtagdr(const TAlbum& album) { return albumdrvalue(album); }
