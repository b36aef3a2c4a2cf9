#include "htmlreport.h"
#include "reportspectrogram.h"
#include "htmlreportscript.h"
#include "outputtarget.h"
#include "scantext.h"

#include "base/version.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// ---- The page ---------------------------------------------------------------------

const std::vector<THtmlProblem>& htmlproblems() {
  static const std::vector<THtmlProblem> kinds = [] {
    std::vector<THtmlProblem> all;
    for (const TFigureFamily* family : figurefamilies())
      for (THtmlProblem p : family->problems) {
        p.option = family->option;
        all.push_back(p);
      }
    return all;
  }();
  return kinds;
}

unsigned htmlproblemmask(const TScanResult& r) {
  unsigned mask = 0;
  const std::vector<THtmlProblem>& kinds = htmlproblems();
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i].is(r))
      mask |= 1u << i;
  return mask;
}

void THtmlSummary::add(const TScanResult& r) {
  ++files;
  const unsigned mask = htmlproblemmask(r);
  for (std::size_t i = 0; i < problems.size(); ++i)
    problems[i] += (mask >> i) & 1u;
  fine += mask == 0;
  if (r.ok && r.samplerate > 0)
    seconds += static_cast<long double>(r.frames) / r.samplerate;
}

std::size_t THtmlSummary::count(std::string_view kind) const {
  const std::vector<THtmlProblem>& kinds = htmlproblems();
  for (std::size_t i = 0; i < kinds.size() && i < problems.size(); ++i)
    if (kinds[i].name == kind)
      return problems[i];
  return 0;
}

namespace {

std::string durationsummary(long double seconds) {
  const long long centiseconds = std::llrint(seconds * 100.0L);
  char text[64];
  if (centiseconds >= 360000)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld (h:mm:ss)", centiseconds / 360000,
                  centiseconds / 6000 % 60, centiseconds / 100 % 60, centiseconds % 100);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld (m:ss)", centiseconds / 6000, centiseconds / 100 % 60,
                  centiseconds % 100);
  return text;
}

// The name of a file's worst kind of problem, its row's class; "clean"
// for none.
std::string worstkind(unsigned mask) {
  const std::vector<THtmlProblem>& kinds = htmlproblems();
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (mask & (1u << i))
      return std::string(kinds[i].name);
  return "clean";
}

// The kinds a scan with `options` can find, as the no-script table's
// heading names them: "clipped, suspect or unreadable".
std::string problemlist(const TScanOptions& options) {
  std::vector<std::string> names;
  for (const THtmlProblem& k : htmlproblems())
    if (k.shown(options))
      names.emplace_back(k.phrase);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return list;
}

// The summary's line for the files of no kind: a clean verdict says it all
// unless a file can also be limited or of lossy origin.
const char* problemfree(const TScanOptions& options) {
  for (const THtmlProblem& k : htmlproblems())
    if (k.option && k.shown(options))
      return "No problem found";
  return "Clean";
}

// Text as a JavaScript string literal inside a <script> element: what the
// page shows as text is what htmlescape would show (control characters as
// their pictures, bytes that are not UTF-8 as U+FFFD); "<" escaped, so that
// no name can end the script or open a comment.
void controlpicture(std::string& out, unsigned char c) { out += htmlescape(std::string(1, static_cast<char>(c))); }
std::string jsstring(const std::string& text) { return quotedstring(text, {controlpicture, "\xEF\xBF\xBD", true}); }

// The columns the table shows, from the column table: heading, width in
// characters, and the figure's name (its CSV header, else its JSON key),
// by which the page finds the verdict and the figures its summary plots.
std::string columnsdata(const TScanOptions& options) {
  std::string d = "[";
  for (const TScanColumn* c : tablecolumns(options)) {
    if (d.size() > 1)
      d += ',';
    d += "[" + jsstring(std::string(c->heading)) + "," + itext(c->width) + "," +
         jsstring(std::string(c->name())) + "]";
  }
  return d + "]";
}

// The kinds of problem the page can show, worst first: name, heading in
// the summary, and the bit of a file's mask.
std::string kindsdata(const TScanOptions& options) {
  std::string d = "[";
  const std::vector<THtmlProblem>& kinds = htmlproblems();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (!kinds[i].shown(options))
      continue;
    if (d.size() > 1)
      d += ',';
    d += "[" + jsstring(std::string(kinds[i].name)) + "," + jsstring(std::string(kinds[i].heading)) + "," +
         itext(1LL << i) + "]";
  }
  return d + "]";
}

std::string intlist(const TColumnRuns& runs) {
  // Each run as its gap from the end of the one before and its width.
  std::string d = "[";
  long long end = 0;
  for (const auto& [first, last] : runs) {
    if (d.size() > 1)
      d += ',';
    d += itext(first - end) + "," + itext(last - first);
    end = last;
  }
  return d + "]";
}

// The three plots' geometry: 0 where a plot is not drawn.
std::string plotsdata(const TScanResult& r) {
  std::string d;
  const TTailsGeometry tails = tailsgeometry(r);
  if (tails.low.empty()) {
    d += "0";
  } else {
    std::vector<int> heights = tails.low;
    heights.insert(heights.end(), tails.high.begin(), tails.high.end());
    d += "[" + itext(tails.decades) + "," + itext(r.levels.min) + "," + itext(r.levels.max) + "," +
         "\"" + packnumbers(heights) + "\"]";
  }
  const TTimeGeometry time = timegeometry(r);
  if (!time.drawn) {
    d += ",0";
  } else {
    d += ",[" + itext(r.frames) + "," + itext(r.samplerate) + "," + itext(static_cast<long long>(r.clippingareas.size())) +
         "," + intlist(time.areas);
    if (r.loudness) {
      const TLoudness& l = *r.loudness;
      d += ",[" + itext(l.truepeakovers) + "," + itext(static_cast<long long>(l.truepeakoverstarts.size())) + "," +
           intlist(time.overs);
      if (time.firstover)
        d += "," + itext(*time.firstover) + "," + jsstring(fixed(*l.firsttruepeakover, 3));
      d += "]";
    }
    d += "]";
  }
  const TSpectrumGeometry spectrum = spectrumgeometry(r);
  if (spectrum.mean.empty()) {
    d += ",0";
  } else {
    auto ys = [](const std::vector<std::pair<long long, long long>>& points) {
      std::vector<int> v;
      v.reserve(points.size());
      for (const auto& point : points)
        v.push_back(static_cast<int>(point.second));
      // The packed alphabet needs no escape in a string.
      return "\"" + packnumbers(v) + "\"";
    };
    d += ",[" + itext(spectrum.dbtop) + "," + itext(static_cast<long long>(r.spectrum->meandb.size()) - 1) + "," +
         ys(spectrum.maximum) + "," + ys(spectrum.mean) +
         (spectrum.bandwidth ? "," + itext(*spectrum.bandwidth) + "," + itext(*r.origin->bandwidthhz) : "") + "]";
  }
  return d;
}

// The alphabet of packed numbers: the printable ASCII characters from '#'
// on without '<' and '\', which a script's string takes as they are.
constexpr char packalphabet[] = "#$%&'()*+,-./0123456789:;=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
constexpr int packbase = sizeof packalphabet - 1;  // 90
static_assert(packbase == 90);
// Symbols: 0 to 80 two steps of -4 to 4 ((a + 4) * 9 + b + 4); 81 one step
// of -45 to 44 in the next symbol (+ 45); 82 a value of its own in the next
// two (a * 90 + b); 83 to 89 the value repeated 4 << (symbol - 83) times.
constexpr int packsingle = 81, packvalue = 82, packrepeat = 83;

} // namespace

std::string packnumbers(const std::vector<int>& v) {
  std::string out;
  int last = 0;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t same = 0;
    while (i + same < v.size() && v[i + same] == last)
      ++same;
    if (same >= 4) {
      int k = 6;
      while ((std::size_t{4} << k) > same)
        --k;
      out += packalphabet[packrepeat + k];
      i += std::size_t{4} << k;
      continue;
    }
    const int step = v[i] - last;
    if (i + 1 < v.size() && std::abs(step) <= 4 && std::abs(v[i + 1] - v[i]) <= 4) {
      out += packalphabet[(step + 4) * 9 + (v[i + 1] - v[i] + 4)];
      last = v[i + 1];
      i += 2;
    } else if (step >= -45 && step <= 44) {
      out += packalphabet[packsingle];
      out += packalphabet[step + 45];
      last = v[i];
      ++i;
    } else {
      const int value = std::clamp(v[i], 0, packbase * packbase - 1);
      out += packalphabet[packvalue];
      out += packalphabet[value / packbase];
      out += packalphabet[value % packbase];
      last = value;
      ++i;
    }
  }
  return out;
}

std::string htmlhead(const THtmlReportSettings& settings) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width\">\n"
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                  "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
                  "<title>" +
                  htmlescape(settings.title) + "</title>\n<style>\n" + htmlreportstyle +
                  (settings.layout.options.spectrogram ? htmlspectrogramstyle : "") + "</style></head>\n<body>\n" +
                  "<div class=\"page\">\n<h1>" + htmlescape(settings.title) + "</h1>\n" +
                  // Without script, parsed as the table; with it, skipped as text.
                  "<noscript><section id=\"problems\"><h2>Files that need attention: " +
                  problemlist(settings.layout.options) + "</h2><table class=\"scan\"><thead><tr><th>File</th>";
  for (const TScanColumn* c : tablecolumns(settings.layout.options))
    h += "<th>" + htmlescape(std::string(c->heading)) + "</th>";
  return h + "</tr></thead><tbody>\n";
}

std::string htmlstaticrow(const TScanResult& r, const THtmlReportSettings& settings) {
  const unsigned mask = htmlproblemmask(r);
  if (mask == 0)
    return std::string();
  std::string f = "<tr class=\"" + worstkind(mask) + "\"><td class=\"n\"><span class=\"name\">" +
                  htmlescape(r.file) + "</span>";
  const std::vector<const TScanColumn*> columns = tablecolumns(settings.layout.options);
  if (!r.ok)
    return f + "<td class=\"err\" colspan=\"" + itext(static_cast<long long>(columns.size())) +
           "\">error: " + htmlescape(r.error) + "</tr>\n";
  const std::string note = formatnote(r);
  if (!note.empty())
    f += " <small>(" + htmlescape(note) + ")</small>";
  const TRowFigures row(r);
  for (const TScanColumn* c : columns)
    f += "<td>" + htmlescape(c->cell(row));
  return f + "</tr>\n";
}

std::string htmlalbum(const TAlbum& a, const THtmlReportSettings& settings) {
  auto cell = [](const std::string& text) { return "<td class=\"c\">" + (text.empty() ? "-" : text) + "</td>"; };
  std::string r = "<tr><td class=\"n\">" + htmlescape(a.folder) + "</td>";
  for (const TPlacedAlbumFigure& f : albumfigures())
    if (!f.figure->heading.empty() && f.family->shown(settings.layout.options))
      r += cell(f.figure->cell(a));
  return r + "</tr>\n";
}

std::string htmlmiddle(const THtmlSummary& s, const THtmlReportSettings& settings, const std::string& albumrows) {
  std::string t = "</tbody></table></section></noscript>\n<section id=\"summary\" data-files=\"" +
                  itext(static_cast<long long>(s.files)) + "\">\n";
  auto row = [](const char* what, const std::string& value) {
    return "<tr><th>" + std::string(what) + "</th><td class=\"c\">" + value + "</td></tr>";
  };
  t += "<table class=\"counts\">" + row("Files", itext(static_cast<long long>(s.files)));
  const std::vector<THtmlProblem>& kinds = htmlproblems();
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i].shown(settings.layout.options))
      t += row(std::string(kinds[i].heading).c_str(), itext(static_cast<long long>(s.problems.at(i))));
  t += row(problemfree(settings.layout.options), itext(static_cast<long long>(s.fine))) +
       row("Total duration", durationsummary(s.seconds)) + "</table>\n<div id=\"charts\"></div>\n";
  std::string computed;
  for (const TFigureFamily* family : figurefamilies())
    if (family->summary && family->shown(settings.layout.options))
      computed += (computed.empty() ? "" : "; ") + family->summary(settings.layout.options);
  t += "<p>" + computed + ".</p>\n</section>\n";
  if (!albumrows.empty()) {
    t += "<section id=\"albums\">\n<h2>Albums</h2>\n<table class=\"albums\"><thead><tr><th>Album</th>";
    for (const TPlacedAlbumFigure& f : albumfigures())
      if (!f.figure->heading.empty() && f.family->shown(settings.layout.options))
        t += "<th>" + htmlescape(std::string(f.figure->heading)) + "</th>";
    t += "</tr></thead><tbody>\n" + albumrows + "</tbody></table>\n</section>\n";
  }
  t += "<section id=\"files\" hidden></section>\n<pre id=\"selftest\"></pre>\n"
       "<footer>clipscope-scan " CLIPSCOPE_VERSION "</footer>\n</div>\n";
  t += "<script>\"use strict\";var clipscopereport={files:" + itext(static_cast<long long>(s.files)) +
       ",kinds:" + kindsdata(settings.layout.options) +
       ",columns:" + columnsdata(settings.layout.options) + ",rows:[\n";
  return t;
}

std::string htmlfile(const TScanResult& r, std::size_t index, const THtmlReportSettings& settings) {
  (void)index;  // a record's place in the data is its place in path order
  std::string f = "[" + jsstring(r.file) + "," + itext(htmlproblemmask(r)) + ",";
  if (!r.ok)
    return f + jsstring(r.error) + "],\n";
  const std::string note = formatnote(r);
  f += (note.empty() ? std::string("0") : jsstring(note)) + ",[";
  const TRowFigures row(r);
  bool first = true;
  for (const TScanColumn* c : tablecolumns(settings.layout.options)) {
    f += first ? "" : ",";
    f += jsstring(c->cell(row));
    first = false;
  }
  return f + "]," + plotsdata(r) + "],\n";
}

THtmlRecord htmlrecord(const TScanResult& r, const THtmlReportSettings& settings) {
  return {htmlstaticrow(r, settings), htmlfile(r, 0, settings), htmlspectrogramdata(r)};
}

std::string htmltail(const THtmlSummary&, const THtmlReportSettings& settings) {
  std::string script = settings.layout.options.spectrogram ? htmlscriptwithspectrogram(htmlreportscript) : "";
  if (script.empty())
    script = htmlreportscript;
  return "]};\n\n" + script + "</script>\n</body></html>\n";
}

// ---- The file -----------------------------------------------------------------------

namespace {

// Written out in pieces of about this size.
constexpr std::size_t flushsize = 1 << 18;

} // namespace

// What a run killed part-way left beside the report: ".NAME.XXXXXXXX.part"
// (and ".data.part", unlinked at once but for a kill in between) that is a
// regular file of ours, held by no running writer and untouched for a
// while. Nothing else in the folder is looked at.
namespace {

bool lowerhex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void removestaleparts(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    return;
  const std::string prefix = "." + base + ".";
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < prefix.size() + 8 + 5 || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string rest = name.substr(prefix.size());
    if (rest != rest.substr(0, 8) + ".part" && rest != rest.substr(0, 8) + ".data.part")
      continue;
    if (!std::all_of(rest.begin(), rest.begin() + 8, lowerhex))
      continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && now - st.st_mtime >= 2 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

} // namespace

THtmlReport::THtmlReport(const std::string& target, const THtmlReportSettings& settings,
                         const std::vector<std::string>& inputs)
    : settings_(settings) {
  const std::string where = "cannot write the report \"" + target + "\": ";
  // Standard output carries the rows; a file of that name is "./-".
  if (target == "-")
    throw THtmlReportError(where + "standard output carries the rows; name a file (./- for a file named -)");
  // Written where a chain of links ends, so that the links stay links; a
  // device or a pipe would be replaced by a plain file: never.
  try {
    target_ = resolveoutput(target);
  } catch (const EOutputTarget& e) {
    throw THtmlReportError(where + e.what());
  }
  const std::string base = lastpart(target_);
  struct stat st;
  const bool replacing = ::stat(target_.c_str(), &st) == 0;
  if (replacing) {
    // Root may write any file, but a report its owner made read-only is
    // kept as it is for root too.
    if (::access(target_.c_str(), W_OK) != 0)
      throw THtmlReportError(where + "the file is read-only (" + std::strerror(errno) + ")");
    if (::geteuid() == 0 && (st.st_mode & 0222) == 0)
      throw THtmlReportError(where + "the file is read-only (no one may write it)");
    for (const std::string& input : inputs) {
      struct stat in;
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
        throw THtmlReportError(where + "that is one of the files to scan");
    }
  }
  // New names beside the target, so that the final rename stays on one
  // file system; created, never opened when they exist. The data's file
  // loses its name at once: it is read back through its descriptor, and
  // nothing of it can be left behind.
  const std::string folder = folderof(target_);
  removestaleparts(folder, base);
  std::random_device random;
  auto create = [&](const char* kind, std::string& name) {
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
      char suffix[40];
      std::snprintf(suffix, sizeof suffix, ".%08x%s.part", static_cast<unsigned>(random()), kind);
      name = folder + "/." + base + suffix;
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      // Held while this run writes it: another run's clean-up leaves it.
      if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
      if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
        const int e = errno;
        name.clear();
        abandon();
        throw THtmlReportError(where + "cannot create a file in \"" + folder + "\" (" + std::strerror(e) + ")");
      }
    }
    return fd;
  };
  page_.fd = create("", tempname_);
  // The report replaced keeps its mode (and, for root, its owner).
  if (replacing) {
    if (::geteuid() == 0) {
      const int owned = ::fchown(page_.fd, st.st_uid, st.st_gid);
      (void)owned;  // a file system without owners keeps root's
    }
    ::fchmod(page_.fd, st.st_mode & 07777);
  }
  std::string dataname;
  data_.fd = create(".data", dataname);
  ::unlink(dataname.c_str());
  if (!write(page_, htmlhead(settings_))) {
    const std::string why = error_;
    abandon();
    throw THtmlReportError(where + why);
  }
}

THtmlReport::~THtmlReport() { abandon(); }

bool THtmlReport::write(TOut& out, const std::string& text) {
  if (out.fd < 0)
    return false;
  out.buffer += text;
  return out.buffer.size() < flushsize || flush(out);
}

bool THtmlReport::flush(TOut& out) {
  std::size_t done = 0;
  while (done < out.buffer.size()) {
    const ssize_t n = ::write(out.fd, out.buffer.data() + done, out.buffer.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error_ = std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  out.buffer.clear();
  return true;
}

bool THtmlReport::add(const TScanResult& result) { return add(result, htmlrecord(result, settings_)); }

bool THtmlReport::add(const TScanResult& result, const THtmlRecord& record) {
  summary_.add(result);
  if (record.spectrogram.empty() || spectrograms_ >= htmlspectrogramlimit || record.data.size() < 3)
    return write(page_, record.staticrow) && write(data_, record.data);
  // The record's last element, before its closing "],\n".
  ++spectrograms_;
  std::string data = record.data;
  data.insert(data.size() - 3, "," + record.spectrogram);
  return write(page_, record.staticrow) && write(data_, data);
}

// The data's file, read back from its start, after the page.
bool THtmlReport::appenddata() {
  if (!flush(data_) || !flush(page_))
    return false;
  std::string piece(1 << 20, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(data_.fd, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error_ = std::strerror(errno);
      return false;
    }
    if (n == 0)
      return true;
    at += n;
    page_.buffer.assign(piece, 0, static_cast<std::size_t>(n));
    if (!flush(page_))
      return false;
  }
}

void THtmlReport::addalbum(const TAlbum& album) { albumrows_ += htmlalbum(album, settings_); }

bool THtmlReport::commit() {
  if (page_.fd < 0 || data_.fd < 0)
    return false;
  bool ok = write(page_, htmlmiddle(summary_, settings_, albumrows_)) && appenddata();
  page_.buffer += htmltail(summary_, settings_);
  // On the disk before it takes the name: after a crash the name holds the
  // old file or the whole new one.
  ok = ok && flush(page_);
  if (ok && ::fsync(page_.fd) != 0)
    ok = false, error_ = std::strerror(errno);
  if (::close(page_.fd) != 0 && ok)
    ok = false, error_ = std::strerror(errno);
  page_.fd = -1;
  if (ok && ::rename(tempname_.c_str(), target_.c_str()) != 0)
    ok = false, error_ = std::strerror(errno);
  if (!ok) {
    abandon();
    return false;
  }
  committed_ = true;
  tempname_.clear();
  abandon();  // the data's file
  const int folder = ::open(folderof(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

void THtmlReport::abandon() {
  for (TOut* out : {&page_, &data_}) {
    if (out->fd >= 0) {
      ::close(out->fd);
      out->fd = -1;
    }
    out->buffer.clear();
  }
  if (!committed_ && !tempname_.empty())
    ::unlink(tempname_.c_str());
  tempname_.clear();
}
