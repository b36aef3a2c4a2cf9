// Dynamics and limiting: the DR value as remaster collectors quote it, with
// its peak and RMS, and whether the master was soft-clipped or limited.
#include "figurefamily.h"

#include "columnkit.h"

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
                                   "true when the loudest samples pile up under the ceiling, as soft clipping and "
                                   "limiting leave them"),
               "Limited", 7, limitedcell, "yes when the master was soft-clipped or limited"),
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
  auto& [toprate, limited] = r;
  s(toprate), s(limited);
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
                  "and RMS, and whether the master was soft-clipped or limited (its loudest samples piled up under "
                  "the ceiling); counted in the same pass as the clipping",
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
