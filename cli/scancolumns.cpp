#include "scancolumns.h"

#include "figures/figurefamily.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

TRowFigures::TRowFigures(const TScanResult& result)
    : r(result), figures(result.figures()), texts(statisticstexts(figures)) {}

namespace {

// The families' columns in their order, each with its family's option; a
// column marked last for JSON goes after all the others.
std::vector<TScanColumn> makecolumns() {
  std::vector<TScanColumn> columns, last;
  for (const TFigureFamily* family : figurefamilies())
    for (TScanColumn c : family->columns) {
      c.option = family->option;
      (c.jsonlast ? last : columns).push_back(c);
    }
  columns.insert(columns.end(), last.begin(), last.end());
  return columns;
}

std::vector<const TScanColumn*> select(const TScanOptions& options, std::string_view TScanColumn::*name) {
  std::vector<const TScanColumn*> out;
  for (const TScanColumn& c : scancolumns())
    if (!(c.*name).empty() && c.shown(options))
      out.push_back(&c);
  return out;
}

} // namespace

const std::vector<TScanColumn>& scancolumns() {
  static const std::vector<TScanColumn> columns = makecolumns();
  return columns;
}

std::vector<const TScanColumn*> jsoncolumns(const TScanOptions& options) { return select(options, &TScanColumn::json); }
std::vector<const TScanColumn*> csvcolumns(const TScanOptions& options) { return select(options, &TScanColumn::csv); }

std::vector<const TScanColumn*> tablecolumns(const TScanOptions& options) {
  std::vector<const TScanColumn*> out = select(options, &TScanColumn::heading);
  std::stable_partition(out.begin(), out.end(), [](const TScanColumn* c) { return !c->tablelast; });
  return out;
}

std::string durationtext(int64_t frames, int32_t samplerate) {
  if (samplerate <= 0)
    return "-";
  const long long centiseconds = std::llrint(static_cast<long double>(frames) * 100.0L / samplerate);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", centiseconds / 6000, centiseconds / 100 % 60,
                centiseconds % 100);
  return text;
}

std::string formatnote(const TScanResult& r) {
  std::string note;
  if (r.lossy)
    note = "lossy source" + (r.floatovers > 0 ? ", " + std::to_string(r.floatovers) +
                                                    (r.floatovers == 1 ? " over" : " overs")
                                              : std::string());
  else if (r.floatingpoint)
    note = std::to_string(r.bits) + "-bit float" +
           (r.floatovers > 0 ? ", " + std::to_string(r.floatovers) + (r.floatovers == 1 ? " over" : " overs") : "");
  else if (r.bits != 16)
    note = std::to_string(r.bits) + "-bit";
  if (r.channels != 2)
    note += (note.empty() ? "" : r.lossy ? ", " : " ") + std::string(r.channels == 1 ? "mono" : std::to_string(r.channels) + " channels");
  // The rate too when it is not the CD's: "48 kHz", "88.2 kHz", "22.05 kHz".
  if (r.samplerate != 44100 && r.samplerate > 0) {
    char khz[32];
    std::snprintf(khz, sizeof khz, "%.2f", r.samplerate / 1000.0);
    std::string k = khz;
    while (k.back() == '0')
      k.pop_back();
    if (k.back() == '.')
      k.pop_back();
    note += (note.empty() ? "" : ", ") + k + " kHz";
  }
  return note;
}
