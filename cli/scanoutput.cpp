#include "scanoutput.h"

#include "scanalbums.h"

#include <algorithm>

// ---- JSON Lines -------------------------------------------------------------

std::string jsonline(const TScanResult& r, const TScanOptions& options) {
  std::string out = "{\"file\": " + jsonstring(r.file);
  // A name that is no UTF-8 shows U+FFFD in "file"; its bytes as they are
  // let a program find the file again.
  if (!isutf8(r.file))
    out += ", \"file_bytes\": \"" + base64(r.file) + "\"";
  if (!r.ok)
    return out + ", \"ok\": false, \"error\": " + jsonstring(r.error) + "}";
  out += ", \"ok\": true";
  const TRowFigures row(r);
  for (const TScanColumn* c : jsoncolumns(options)) {
    out += ", \"";
    out += c->json;
    out += "\": ";
    c->jsonvalue(out, row);
  }
  // Only a file of floating-point samples has overs to count.
  if (r.floatingpoint)
    out += ", \"sample_format\": \"float\", \"float_overs\": " + std::to_string(r.floatovers);
  return out + "}";
}

// ---- CSV --------------------------------------------------------------------

std::string csvheader(const TScanOptions& options, bool albums) {
  std::string out = "file,ok,error";
  for (const TScanColumn* c : csvcolumns(options)) {
    out += ',';
    out += c->csv;
  }
  if (albums)
    for (const std::string& name : albumcsvcolumns())
      out += "," + name;
  return out + "\r\n";
}

std::string csvrow(const TScanResult& r, const TScanOptions& options, bool albums) {
  const std::vector<const TScanColumn*> columns = csvcolumns(options);
  const std::string albumfields(albums ? albumcsvcolumns().size() : 0, ',');
  std::string out = csvfield(r.file);
  if (!r.ok)
    return out + ",false," + csvfield(r.error) + std::string(columns.size(), ',') + albumfields + "\r\n";
  out += ",true,";
  const TRowFigures row(r);
  for (const TScanColumn* c : columns)
    out += "," + c->csvvalue(row);
  return out + albumfields + "\r\n";
}

// ---- Table ------------------------------------------------------------------

namespace {

std::string padright(const std::string& text, std::size_t width) {
  const std::size_t shown = displaywidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

// The cells after the file's: right-aligned to their columns' widths, one
// blank apart; those of no width (the verdict) two blanks after.
std::string alignedcells(const std::vector<std::string>& cells, const TTableLayout& layout) {
  const std::vector<const TScanColumn*> columns = tablecolumns(layout.options);
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string& c = cells[i];
    const std::size_t width = i < columns.size() ? static_cast<std::size_t>(columns[i]->width) : 0;
    if (width == 0) {
      out += "  " + c;
      continue;
    }
    out += (i ? " " : "") + std::string(c.size() < width ? width - c.size() : 0, ' ') + c;
  }
  return out;
}

} // namespace

TTableLayout tablelayout(const std::vector<std::string>& names, const TScanOptions& options) {
  TTableLayout layout;
  layout.options = options;
  for (const std::string& name : names)
    layout.filewidth = std::max(layout.filewidth, displaywidth(printable(name)));
  return layout;
}

std::vector<std::string> tableheadings(const TTableLayout& layout) {
  std::vector<std::string> h;
  for (const TScanColumn* c : tablecolumns(layout.options))
    h.emplace_back(c->heading);
  return h;
}

std::vector<std::string> tablecells(const TScanResult& r, const TTableLayout& layout) {
  const TRowFigures row(r);
  std::vector<std::string> cells;
  for (const TScanColumn* c : tablecolumns(layout.options))
    cells.push_back(c->cell(row));
  return cells;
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
