#include "scanoutput.h"

#include "termtext.h"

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
  // Only a lossy source has decoded samples to count.
  if (r.lossy)
    out += ", \"source\": \"lossy\", \"decoded_overs\": " + std::to_string(r.floatovers) +
           ", \"longest_over_run\": " + std::to_string(r.overrun);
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
  // One comma per album column, since each field brings its own leading comma. With 2 figure and 3
  // album columns, a failed row ends in 2 + 3 commas: 8 fields, like the header.
  const std::string albumfields(albums ? albumcsvcolumns().size() : 0, ',');
  std::string out = csvfield(r.file);
  if (!r.ok)
    return out + ",false," + csvfield(r.error) + std::string(columns.size(), ',') + albumfields + "\r\n";
  // The second comma closes "ok" and leaves the error field empty.
  out += ",true,";
  const TRowFigures row(r);
  for (const TScanColumn* c : columns)
    out += "," + c->csvvalue(row);
  return out + albumfields + "\r\n";
}

// ---- Table ------------------------------------------------------------------

namespace {

// Counts display width, not bytes; a longer text is returned whole, never cut.
std::string padright(const std::string& text, std::size_t width) {
  const std::size_t shown = displaywidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

// The cells after the file's: right-aligned to their columns' widths, one
// blank apart; those of no width (the verdict) two blanks after.
// On a terminal too narrow for the whole row the verdict (the cell of no
// width, the last) comes first, in a column of its own, so that a row cut
// at the terminal's edge keeps what matters most.
std::string alignedcells(const std::vector<std::string>& cells, const TTableLayout& layout) {
  const std::vector<const TScanColumn*> columns = tablecolumns(layout.options);
  std::string out;
  std::size_t count = cells.size();
  if (layout.verdictfirst && count > 0 && columns.size() == count && columns.back()->width == 0) {
    out = padright(cells.back(), 7) + " ";
    --count;
  }
  for (std::size_t i = 0; i < count; ++i) {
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

TTableLayout tablelayout(const std::vector<std::string>& names, const TScanOptions& options, std::size_t maxwidth) {
  TTableLayout layout;
  layout.options = options;
  for (const std::string& name : names)
    layout.filewidth = std::max(layout.filewidth, displaywidth(printable(name)));
  if (maxwidth > 0) {
    layout.maxwidth = maxwidth;
    // The figures keep their columns; the name gets what they leave, but
    // never less than enough to tell files apart.
    constexpr std::size_t leastname = 24;
    const std::size_t figures = 2 + displaywidth(alignedcells(tableheadings(layout), layout));
    // Room for a sample format's note too ("  (24-bit mono, 48 kHz)").
    constexpr std::size_t note = 24;
    layout.verdictfirst = layout.filewidth + figures + note > maxwidth;
    const std::size_t room = maxwidth > figures ? maxwidth - figures : 0;
    layout.filewidth = std::min(layout.filewidth, std::max(room, leastname));
  }
  return layout;
}

namespace {

std::string fitted(const std::string& line, const TTableLayout& layout) {
  return layout.maxwidth > 0 ? cutto(line, layout.maxwidth) : line;
}

std::string filecell(const std::string& name, const TTableLayout& layout) {
  const std::string shown = printable(name);
  return padright(layout.maxwidth > 0 ? shortenmiddle(shown, layout.filewidth) : shown, layout.filewidth);
}

} // namespace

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
  return fitted(padright("File", layout.filewidth) + "  " + alignedcells(tableheadings(layout), layout), layout);
}

std::string tablerow(const TScanResult& r, const TTableLayout& layout) {
  const std::string file = filecell(r.file, layout) + "  ";
  if (!r.ok)
    return fitted(file + "error: " + printable(r.error), layout);
  const std::string note = formatnote(r);
  return fitted(file + alignedcells(tablecells(r, layout), layout) + (note.empty() ? "" : "  (" + note + ")"),
                layout);
}
