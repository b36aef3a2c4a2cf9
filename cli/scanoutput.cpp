#include "scanoutput.h"

#include "viewer/wavwindow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

std::string jsoninteger(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "null"; }

} // namespace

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

namespace {

std::string cell(const std::string& text) { return text.empty() ? "-" : text; }

std::string csvinteger(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : std::string(); }

std::string csvfloat(float value) { return std::isfinite(value) ? jsonfloat(value) : std::string(); }

// The shortest text that reads back as the same double.
std::string durationseconds(int64_t frames, int32_t samplerate) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(frames) / samplerate);
  return std::string(text, r.ptr);
}

std::string padright(const std::string& text, std::size_t width) {
  const std::size_t shown = displaywidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

// Seconds as the oscilloscope's position field shows them: "0.00000".
std::string areaseconds(int64_t position, int32_t samplerate) { return secondstext(position, samplerate); }

// The frequency and level of the loudest maximum bin; empty without a spectrum.
struct TPeak {
  std::string hz, db;
};
TPeak peak(const TScanResult& r) {
  if (!r.hasspectrum || r.spectrum.maxdb.empty())
    return {};
  const int32_t k = r.spectrum.loudestbin();
  char hz[32], db[32];
  std::snprintf(hz, sizeof hz, "%.1f", k * static_cast<double>(r.samplerate) / 1024.0);
  std::snprintf(db, sizeof db, "%.2f", static_cast<double>(r.spectrum.maxdb[k]));
  return {hz, db};
}

// A figure in dB or LU with two decimals, "." whatever the locale; empty
// when it does not exist (no loudness above the gate, a silent file).
std::string decibels(double value) {
  if (!std::isfinite(value))
    return std::string();
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  const std::string t(text, r.ptr);
  return t == "-0.00" ? "0.00" : t;
}
std::string decibels(const std::optional<double>& value) { return value ? decibels(*value) : std::string(); }

// The loudness figures as JSON and CSV write them, in their order.
struct TLoudnessTexts {
  std::string integrated, range, samplepeak, truepeak, overs, firstover;
};
TLoudnessTexts loudnesstexts(const TScanResult& r) {
  const TLoudness& l = r.loudness;
  TLoudnessTexts t;
  t.integrated = decibels(l.integratedlufs);
  t.range = l.integratedlufs ? decibels(l.loudnessrangelu) : std::string();
  t.samplepeak = decibels(l.samplepeakdbfs);
  t.truepeak = decibels(l.truepeakdbtp);
  t.overs = std::isfinite(l.truepeakdbtp) || l.truepeakovers > 0 ? std::to_string(l.truepeakovers) : std::string();
  if (l.firsttruepeakover) {
    char text[48];
    const auto rr = std::to_chars(text, text + sizeof text, *l.firsttruepeakover, std::chars_format::fixed, 5);
    t.firstover.assign(text, rr.ptr);
  }
  return t;
}

std::string jsonnumber(const std::string& text) { return text.empty() ? "null" : text; }

// One decimal in the table: the figures' own precision is in JSON and CSV.
std::string tabledecibels(const std::string& twodecimals) {
  if (twodecimals.empty())
    return "-";
  const double v = std::strtod(twodecimals.c_str(), nullptr);
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1);
  const std::string t(text, r.ptr);
  return t == "-0.0" ? "0.0" : t;
}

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
      // The short escapes where JSON has them: "\n" is what people grep for.
      const char* shortform = c == '\b' ? "\\b" : c == '\f' ? "\\f" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
                            : c == '\t' ? "\\t" : nullptr;
      if (shortform) {
        out += shortform;
      } else {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      }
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

bool isutf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8length(p + i, text.size() - i);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::string base64(const std::string& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const uint32_t v = (uint32_t{p[i]} << 16) | (left > 1 ? uint32_t{p[i + 1]} << 8 : 0) | (left > 2 ? p[i + 2] : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += left > 1 ? digits[v >> 6 & 63] : '=';
    out += left > 2 ? digits[v & 63] : '=';
  }
  return out;
}

std::string jsonline(const TScanResult& r) {
  std::string out = "{\"file\": " + jsonstring(r.file);
  // A name that is no UTF-8 shows U+FFFD in "file"; its bytes as they are
  // let a program find the file again.
  if (!isutf8(r.file))
    out += ", \"file_bytes\": \"" + base64(r.file) + "\"";
  if (!r.ok)
    return out + ", \"ok\": false, \"error\": " + jsonstring(r.error) + "}";
  const TStatisticsFigures f = r.figures();
  out += ", \"ok\": true";
  out += ", \"format\": " + jsonstring(r.format);
  out += ", \"bits\": " + std::to_string(r.bits);
  out += ", \"channels\": " + std::to_string(r.channels);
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
  for (std::size_t i = 0; i < r.clippingareas.size(); ++i) {
    if (i)
      out += ", ";
    out += areaseconds(r.clippingareas[i], r.samplerate);
  }
  out += "]";
  out += ", \"longest_run\": " + std::to_string(r.longestrun);
  out += ", \"verdict\": " + jsonstring(verdicttext(r.verdict));
  if (r.hasloudness) {
    const TLoudnessTexts t = loudnesstexts(r);
    out += ", \"integrated_lufs\": " + jsonnumber(t.integrated);
    out += ", \"loudness_range_lu\": " + jsonnumber(t.range);
    out += ", \"sample_peak_dbfs\": " + jsonnumber(t.samplepeak);
    out += ", \"true_peak_dbtp\": " + jsonnumber(t.truepeak);
    out += ", \"true_peak_overs\": " + jsonnumber(t.overs);
    out += ", \"first_true_peak_over\": " + jsonnumber(t.firstover);
  }
  if (r.hasspectrum)
    out += ", \"spectrum\": " + jsonspectrum(r.spectrum);
  return out + "}";
}

std::string csvfield(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csvheader(bool spectrum, bool loudness) {
  return "file,ok,error,format,bits,channels,samplerate,frames,duration,counted_frames,maximum,minimum,medium,"
         "mean,rms,rms_db,clipping_min,clipping_max,clipped_samples,clipping_area_count,first_clipping_area,"
         "longest_run,verdict" +
         std::string(spectrum ? ",peak_hz,peak_db" : "") +
         std::string(loudness ? ",integrated_lufs,loudness_range_lu,sample_peak_dbfs,true_peak_dbtp,"
                                "true_peak_overs,first_true_peak_over"
                              : "") +
         "\r\n";
}

std::string csvrow(const TScanResult& r, bool spectrum, bool loudness) {
  std::string out = csvfield(r.file);
  if (!r.ok)
    return out + ",false," + csvfield(r.error) + std::string(20 + (spectrum ? 2 : 0) + (loudness ? 6 : 0), ',') +
           "\r\n";
  const TStatisticsFigures f = r.figures();
  const std::string duration = r.samplerate > 0 ? durationseconds(r.frames, r.samplerate) : std::string();
  const std::string firstarea = r.clippingareas.empty() ? "" : areaseconds(r.clippingareas[0], r.samplerate);
  const std::vector<std::string> fields = {
      "true", "", csvfield(r.format), std::to_string(r.bits), std::to_string(r.channels), std::to_string(r.samplerate), std::to_string(r.frames), duration,
      std::to_string(r.countedframes), csvinteger(f.maximum), csvinteger(f.minimum), csvinteger(f.medium),
      csvfloat(r.statistics.mediumvalue), csvfloat(r.statistics.rmsvalue), csvinteger(f.rmsdb),
      csvinteger(f.clippingmin), csvinteger(f.clippingmax), std::to_string(r.clippedsamples),
      std::to_string(r.clippingareas.size()), firstarea, std::to_string(r.longestrun), verdicttext(r.verdict)};
  for (const std::string& field : fields)
    out += "," + field;
  if (spectrum) {
    const TPeak p = peak(r);
    out += "," + p.hz + "," + p.db;
  }
  if (loudness) {
    const TLoudnessTexts t = loudnesstexts(r);
    for (const std::string* field : {&t.integrated, &t.range, &t.samplepeak, &t.truepeak, &t.overs, &t.firstover})
      out += "," + *field;
  }
  return out + "\r\n";
}

std::string printable(const std::string& text) {
  // Control characters would break a terminal's lines.
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = '?';
  return out;
}

std::size_t displaywidth(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++width)
    i += std::max<std::size_t>(utf8length(p + i, text.size() - i), 1);
  return width;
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

TTableLayout tablelayout(const std::vector<std::string>& names, bool spectrum, bool loudness) {
  TTableLayout layout;
  layout.spectrum = spectrum;
  layout.loudness = loudness;
  for (const std::string& name : names)
    layout.filewidth = std::max(layout.filewidth, displaywidth(printable(name)));
  return layout;
}

namespace {

// The widths of the right-aligned columns between the file's and the
// verdict, as tableheadings() gives them.
std::vector<int> columnwidths(const TTableLayout& layout) {
  std::vector<int> widths = {9, 7, 7, 6, 8, 8, 10, 5, 5, 10};
  if (layout.spectrum)
    widths.insert(widths.end(), {9, 8});
  if (layout.loudness)
    widths.insert(widths.end(), {7, 5, 8});
  return widths;
}

// The cells after the file's, aligned; the verdict's and what follows it
// left as they are.
std::string alignedcells(const std::vector<std::string>& cells, const TTableLayout& layout) {
  const std::vector<int> widths = columnwidths(layout);
  std::string out;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string& c = cells[i];
    out += (i ? " " : "") + std::string(c.size() < static_cast<std::size_t>(widths[i]) ? widths[i] - c.size() : 0, ' ') + c;
  }
  for (std::size_t i = widths.size(); i < cells.size(); ++i)
    out += "  " + cells[i];
  return out;
}

} // namespace

std::vector<std::string> tableheadings(const TTableLayout& layout) {
  std::vector<std::string> h = {"Duration", "Maximum", "Minimum", "RMS dB", "Clip min", "Clip max",
                                "Clipped",  "Run",     "Areas",   "First area"};
  if (layout.spectrum)
    h.insert(h.end(), {"Peak Hz", "Peak dB"});
  if (layout.loudness)
    h.insert(h.end(), {"LUFS", "LRA", "TP dBTP"});
  h.push_back("Verdict");
  return h;
}

std::vector<std::string> tablecells(const TScanResult& r, const TTableLayout& layout) {
  const TStatisticsFigures f = r.figures();
  const TStatisticsTexts t = statisticstexts(f);
  std::vector<std::string> c = {durationtext(r.frames, r.samplerate),
                                cell(t.maximum),
                                cell(t.minimum),
                                f.rmsdb ? std::to_string(*f.rmsdb) : "-",
                                t.clippingmin,
                                t.clippingmax,
                                std::to_string(r.clippedsamples),
                                std::to_string(r.longestrun),
                                std::to_string(r.clippingareas.size()),
                                r.clippingareas.empty() ? "-" : areaseconds(r.clippingareas[0], r.samplerate)};
  if (layout.spectrum) {
    const TPeak p = peak(r);
    c.insert(c.end(), {cell(p.hz), cell(p.db)});
  }
  if (layout.loudness)
    c.insert(c.end(), {tabledecibels(decibels(r.loudness.integratedlufs)), tabledecibels(loudnesstexts(r).range),
                       tabledecibels(decibels(r.loudness.truepeakdbtp))});
  c.push_back(verdicttext(r.verdict));
  return c;
}

std::string formatnote(const TScanResult& r) {
  std::string note;
  if (r.bits != 16)
    note = std::to_string(r.bits) + "-bit";
  if (r.channels != 2)
    note += (note.empty() ? "" : " ") + std::string(r.channels == 1 ? "mono" : std::to_string(r.channels) + " channels");
  return note;
}

std::string tableheader(const TTableLayout& layout) {
  return padright("File", layout.filewidth) + "  " + alignedcells(tableheadings(layout), layout);
}

std::string tablerow(const TScanResult& r, const TTableLayout& layout) {
  const std::string file = padright(printable(r.file), layout.filewidth) + "  ";
  if (!r.ok)
    return file + "error: " + printable(r.error);
  const std::string note = formatnote(r);
  return file + alignedcells(tablecells(r, layout), layout) + (note.empty() ? "" : "  (" + note + ")");
}
