#pragma once
// What the families' registrations build their columns with: the texts of
// a figure in each form ("null" in JSON, an empty CSV field, "-" in the
// table where it does not exist) and short builders for the usual shapes
// of a column.
#include "cli/scancolumns.h"
#include "cli/scantext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace columnkit {

inline std::string integer(int64_t v) { return std::to_string(v); }
inline std::string integer(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : std::string(); }

inline std::string orcell(const std::string& text) { return text.empty() ? "-" : text; }
inline std::string ornull(const std::string& text) { return text.empty() ? "null" : text; }

// A figure in dB or LU with two decimals, "." whatever the locale; empty
// when it does not exist (no loudness above the gate, a silent file).
inline std::string decibels(double value) {
  if (!std::isfinite(value))
    return std::string();
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  const std::string t(text, r.ptr);
  return t == "-0.00" ? "0.00" : t;
}
inline std::string decibels(const std::optional<double>& value) { return value ? decibels(*value) : std::string(); }

// One decimal in the table: the figures' own precision is in JSON and CSV.
inline std::string tabledecibels(const std::string& twodecimals) {
  if (twodecimals.empty())
    return "-";
  const double v = std::strtod(twodecimals.c_str(), nullptr);
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1);
  const std::string t(text, r.ptr);
  return t == "-0.0" ? "0.0" : t;
}

// An album's figure with `places` decimals, "." whatever the locale; empty
// for none, and never "-0.00".
inline std::string decimals(const std::optional<double>& v, int places = 2) {
  if (!v || !std::isfinite(*v))
    return std::string();
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, *v, std::chars_format::fixed, places);
  const std::string t(text, r.ptr);
  return t.find_first_not_of("-0.") == std::string::npos && t[0] == '-' ? t.substr(1) : t;
}

using TText = std::string (*)(const TRowFigures&);
using TJsonValue = void (*)(std::string&, const TRowFigures&);

// A figure whose text is the same in JSON and CSV: a number, or none.
template <TText text>
void jsonnumber(std::string& out, const TRowFigures& row) {
  out += ornull(text(row));
}
template <TText text>
std::string cellor(const TRowFigures& row) {
  return orcell(text(row));
}
// Texts in JSON are strings, null where there is none; quoted in CSV where
// they have to be.
template <TText text>
void jsontext(std::string& out, const TRowFigures& row) {
  const std::string t = text(row);
  out += t.empty() ? "null" : jsonstring(t);
}
template <TText text>
std::string csvtext(const TRowFigures& row) {
  return csvfield(text(row));
}

// A figure in JSON and CSV under one name, with the same text; `help` is
// its line in --help.
inline TScanColumn plain(std::string_view name, TText text, std::string_view help) {
  TScanColumn c;
  c.json = name;
  c.csv = name;
  c.csvvalue = text;
  c.help = help;
  return c;
}
inline TScanColumn withjson(TScanColumn c, TJsonValue value) {
  c.jsonvalue = value;
  return c;
}
// Also in the table and the report: the heading, the width the cells are
// right-aligned to (0: left as it is), the cell and its line in --help.
inline TScanColumn withcell(TScanColumn c, std::string_view heading, int width, TText cell, std::string_view help) {
  c.heading = heading;
  c.width = width;
  c.cell = cell;
  c.tablehelp = help;
  return c;
}
// The album's figure in this column of an album's CSV row.
inline TScanColumn withalbum(TScanColumn c, std::string (*album)(const TAlbum&)) {
  c.album = album;
  return c;
}
// Only in CSV (and the table), or only in JSON.
inline TScanColumn csvonly(std::string_view name, TText text, std::string_view help) {
  TScanColumn c = plain(name, text, help);
  c.json = {};
  return c;
}
inline TScanColumn jsononly(std::string_view name, TJsonValue value, std::string_view help) {
  TScanColumn c;
  c.json = name;
  c.jsonvalue = value;
  c.help = help;
  return c;
}
// Only in the table: where the table's order differs from that of JSON and
// CSV, the table's cell is an entry of its own at its place in the table.
// `key` names the figure it shows.
inline TScanColumn tableonly(std::string_view key, std::string_view heading, int width, TText cell,
                             std::string_view help) {
  TScanColumn c;
  c.key = key;
  return withcell(c, heading, width, cell, help);
}
// Numbers in JSON are their CSV text, null where that is empty.
template <TText text>
TScanColumn number(std::string_view name, std::string_view help) {
  return withjson(plain(name, text, help), &jsonnumber<text>);
}
// A text: a JSON string (null for none), a quoted CSV field.
template <TText text>
TScanColumn words(std::string_view name, std::string_view help) {
  return withjson(plain(name, &csvtext<text>, help), &jsontext<text>);
}

}  // namespace columnkit
