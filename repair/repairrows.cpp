#include "repairrows.h"

#include "cli/scantext.h"

#include <cstdio>

namespace {

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string level(int32_t v, bool low) {
  if (low ? v < -32768 : v > 32767)
    return "none";
  return (v > 0 ? "+" : "") + std::to_string(v);
}

std::string jsonlevel(int32_t v, bool low) { return (low ? v < -32768 : v > 32767) ? "null" : std::to_string(v); }

std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

} // namespace

std::string repairresulttext(const TRepairResult& r) {
  return r.status == TRepairStatus::repaired ? "repaired" : printable(r.message);
}

std::string repairlevelstext(const TRepairResult& r) {
  if (r.status != TRepairStatus::repaired)
    return "-";
  std::string t;
  for (int32_t c = 0; c < r.channels; ++c) {
    if (r.channels == 2)
      t += c == 0 ? "L " : " R ";
    t += r.levels[c].any() ? level(r.levels[c].low, true) + "/" + level(r.levels[c].high, false) : "none";
  }
  return t;
}

std::string repairtablehead() {
  return pad("clipped", 10) + pad("repaired", 10) + pad("levels", 28) + pad("gain", 9) + pad("time", 9) +
         "file -> result";
}

std::string repairtablerow(const TRepairResult& r) {
  const bool done = r.status == TRepairStatus::repaired;
  std::string row = pad(done ? std::to_string(r.stats.clipped) : "-", 10) +
                    pad(done ? std::to_string(r.stats.repaired) : "-", 10) + pad(repairlevelstext(r), 28) +
                    pad(done ? fixed(r.gaindb, 2) + " dB" : "-", 9) + pad(fixed(r.seconds, 1) + " s", 9) +
                    printable(r.file) + " -> ";
  return row + (done ? printable(r.output) : repairresulttext(r));
}

std::string repairjsonrow(const TRepairResult& r) {
  const bool done = r.status == TRepairStatus::repaired;
  std::string j = "{\"file\": " + jsonstring(r.file) + ", \"result\": " +
                  jsonstring(done ? "repaired" : r.message);
  if (done) {
    j += ", \"clipped\": " + std::to_string(r.stats.clipped) + ", \"repaired\": " + std::to_string(r.stats.repaired);
    j += ", \"levels\": [";
    for (int32_t c = 0; c < r.channels; ++c)
      j += std::string(c ? ", " : "") + "[" + jsonlevel(r.levels[c].low, true) + ", " +
           jsonlevel(r.levels[c].high, false) + "]";
    j += "], \"gain_db\": " + fixed(r.gaindb, 2) + ", \"peak\": " + fixed(r.stats.peak, 6);
    j += ", \"output\": " + jsonstring(r.output);
    j += ", \"frames_solved\": " + std::to_string(r.stats.solved) + ", \"iterations\": " +
         std::to_string(r.stats.iterations);
  } else {
    j += ", \"output\": null";
  }
  return j + ", \"seconds\": " + fixed(r.seconds, 3) + "}";
}
