#include "scanoutput.h"

#include "viewer/wavwindow.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

std::string jsoninteger(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "null"; }

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 if invalid.
std::size_t utf8length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  std::size_t len;
  uint32_t cp;
  if (c < 0x80)
    return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len)
    return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// Control characters would break a terminal's lines; a name is shown as-is otherwise.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = '?';
  return out;
}

std::string cell(const std::string& text) { return text.empty() ? "-" : text; }

std::string columns(const std::string& maximum, const std::string& minimum, const std::string& medium,
                    const std::string& rms, const std::string& clipmin, const std::string& clipmax,
                    const std::string& clipped, const std::string& areas, const std::string& firstarea) {
  char line[256];
  std::snprintf(line, sizeof line, "%7s %7s %6s %7s %8s %8s %11s %5s %11s", maximum.c_str(), minimum.c_str(),
                medium.c_str(), rms.c_str(), clipmin.c_str(), clipmax.c_str(), clipped.c_str(), areas.c_str(),
                firstarea.c_str());
  return line;
}

// Seconds as the oscilloscope's position field shows them: "0.00000".
std::string areaseconds(int64_t position, int32_t samplerate) { return secondstext(position, samplerate); }

} // namespace

std::string jsonstring(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
    } else if (const std::size_t len = utf8length(p + i, n - i)) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::string jsonfloat(float value) {
  if (!std::isfinite(value))
    return "null";
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::string jsonspectrum(const TScanSpectrum& spectrum) {
  auto array = [](const std::vector<float>& values) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k)
      out += (k ? ", " : "") + jsonfloat(values[k]);
    return out + "]";
  };
  return "{\"mean_db\": " + array(spectrum.meandb) + ", \"max_db\": " + array(spectrum.maxdb) +
         ", \"blockcount\": " + std::to_string(spectrum.blockcount) + "}";
}

std::string jsonline(const TScanResult& r) {
  std::string out = "{\"file\": " + jsonstring(r.file);
  if (!r.ok)
    return out + ", \"ok\": false, \"error\": " + jsonstring(r.error) + "}";
  const TStatisticsFigures f = r.figures();
  out += ", \"ok\": true";
  out += ", \"samplerate\": " + std::to_string(r.samplerate);
  out += ", \"frames\": " + std::to_string(r.frames);
  out += ", \"counted_frames\": " + std::to_string(r.countedframes);
  out += ", \"maximum\": " + jsoninteger(f.maximum);
  out += ", \"minimum\": " + jsoninteger(f.minimum);
  out += ", \"medium\": " + jsoninteger(f.medium);
  out += ", \"mean\": " + jsonfloat(r.statistics.mediumvalue);
  out += ", \"rms\": " + jsonfloat(r.statistics.rmsvalue);
  out += ", \"rms_db\": " + jsoninteger(f.rmsdb);
  out += ", \"clipping_min\": " + jsoninteger(f.clippingmin);
  out += ", \"clipping_max\": " + jsoninteger(f.clippingmax);
  out += ", \"clipped_samples\": " + std::to_string(r.clippedsamples);
  out += ", \"clipping_areas\": [";
  for (std::size_t i = 0; i < r.clippingareas.size(); ++i)
    out += (i ? ", " : "") + areaseconds(r.clippingareas[i], r.samplerate);
  out += "]";
  if (r.hasspectrum)
    out += ", \"spectrum\": " + jsonspectrum(r.spectrum);
  return out + "}";
}

static std::string peakcolumns(const std::string& hz, const std::string& db) {
  char line[64];
  std::snprintf(line, sizeof line, " %9s %8s", hz.c_str(), db.c_str());
  return line;
}

std::string tableheader(bool spectrum) {
  return columns("Maximum", "Minimum", "Medium", "RMS", "Clip min", "Clip max", "Clipped", "Areas", "First area") +
         (spectrum ? peakcolumns("Peak Hz", "Peak dB") : "") + "  File";
}

// The frequency and level of the loudest maximum bin, when there is a spectrum.
static std::string peakcolumns(const TScanResult& r) {
  if (!r.hasspectrum)
    return "";
  const int32_t k = r.spectrum.loudestbin();
  char hz[32], db[32];
  std::snprintf(hz, sizeof hz, "%.1f", k * static_cast<double>(r.samplerate) / 1024.0);
  std::snprintf(db, sizeof db, "%.2f", static_cast<double>(r.spectrum.maxdb[k]));
  return peakcolumns(hz, db);
}

std::string tablerow(const TScanResult& r) {
  if (!r.ok) {
    char line[96];
    std::snprintf(line, sizeof line, "%-78s", "error");
    return std::string(line) + "  " + printable(r.file) + ": " + printable(r.error);
  }
  const TStatisticsTexts t = statisticstexts(r.figures());
  const std::string firstarea = r.clippingareas.empty() ? "-" : areaseconds(r.clippingareas[0], r.samplerate);
  return columns(cell(t.maximum), cell(t.minimum), cell(t.medium), cell(t.rms), t.clippingmin, t.clippingmax,
                 std::to_string(r.clippedsamples), std::to_string(r.clippingareas.size()), firstarea) +
         peakcolumns(r) + "  " + printable(r.file);
}
