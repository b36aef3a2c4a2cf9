// The spectrum: the whole-file mean and maximum spectrum of the window's
// Spectrum page, and its loudest bin.
#include "figurefamily.h"

#include "columnkit.h"

#include <cstdio>

using namespace columnkit;

namespace {

// The frequency and the level of the loudest maximum bin; empty without a
// spectrum.
int32_t loudestbin(const TRowFigures& row) {
  if (!row.loudestbin)
    row.loudestbin = row.r.spectrum->loudestbin(row.r.samplerate);
  return *row.loudestbin;
}
std::string peakhz(const TRowFigures& row) {
  if (!row.r.spectrum || row.r.spectrum->maxdb.empty())
    return std::string();
  char hz[32];
  std::snprintf(hz, sizeof hz, "%.1f", loudestbin(row) * static_cast<double>(row.r.samplerate) / 1024.0);
  return hz;
}
// The maximum spectrum's level at 0 Hz: a DC offset, or the bass that
// leaks into that bin, apart from the peak.
std::string dcdb(const TRowFigures& row) {
  if (!row.r.spectrum || row.r.spectrum->maxdb.empty())
    return std::string();
  char db[32];
  std::snprintf(db, sizeof db, "%.2f", static_cast<double>(row.r.spectrum->maxdb[0]));
  return db;
}
std::string peakdb(const TRowFigures& row) {
  if (!row.r.spectrum || row.r.spectrum->maxdb.empty())
    return std::string();
  char db[32];
  std::snprintf(db, sizeof db, "%.2f", static_cast<double>(row.r.spectrum->maxdb[loudestbin(row)]));
  return db;
}

void spectrumjson(std::string& out, const TRowFigures& row) {
  if (row.r.spectrum)
    out += jsonspectrum(*row.r.spectrum);
  else
    out += "null";
}

std::vector<TScanColumn> columns() {
  TScanColumn spectrum =
      jsononly("spectrum", spectrumjson,
               "{\"mean_db\": [513 numbers], \"max_db\": [513 numbers], \"blockcount\": N}, bin k at k * "
               "samplerate / 1024 Hz, both in dB with a floor of about -120.41; blockcount is the number of block "
               "spectra averaged (two per block of 1024 frames, every 512 frames)");
  // Long: after every other figure of the line.
  spectrum.jsonlast = true;
  return {
      withcell(csvonly("peak_hz", peakhz,
                       "the frequency of the loudest bin of the maximum spectrum above 20 Hz, up to bin 511"),
               "Peak Hz", 9, cellor<peakhz>, "the frequency of the loudest bin of the maximum spectrum above 20 Hz"),
      withcell(csvonly("peak_db", peakdb, "the level of that bin in dB"), "Peak dB", 8, cellor<peakdb>,
               "the level of that bin in dB"),
      csvonly("dc_db", dcdb, "the level of the maximum spectrum at 0 Hz in dB (a DC offset, or bass leaking into it)"),
      spectrum,
  };
}

void take(TAnalysis& a, TScanResult& r) {
  if (a.hasspectrum)
    r.spectrum = std::move(a.spectrum);
}

}  // namespace

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TWholeSpectrum, R> {
  auto& [meandb, maxdb, blockcount, cancelled] = r;
  (void)cancelled;  // a cancelled analysis is never stored
  s(meandb), s(maxdb), s(blockcount);
}

namespace {

template <class S, class R>
void stored(S& s, R& r) {
  s(r.spectrum);
}

}  // namespace

const TFigureFamily& spectrumfigures() {
  static const TFigureFamily family = [] {
    TFigureFamily f;
    f.name = "spectrum";
    f.option = &TScanOptions::spectrum;
    f.options = {{"--spectrum", "--spectrum", 0, false,
                  "also the whole-file mean and maximum spectrum, as on the window's Spectrum page (1024-point "
                  "blocks, 513 bins in dB)",
                  "spectrum", &TScanOptions::spectrum}};
    f.columns = columns();
    f.take = take;
    f.write = stored<TStoreWriter, const TScanResult>;
    f.read = stored<TStoreReader, TScanResult>;
    f.summary = [](const TScanOptions&) { return std::string("spectrum"); };
    return f;
  }();
  return family;
}
