#include "htmlreport.h"
#include "outputtarget.h"

#include "base/version.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// ---- The page ---------------------------------------------------------------------

void THtmlSummary::add(const TScanResult& r) {
  ++files;
  if (!r.ok) {
    ++errors;
    return;
  }
  if (r.samplerate > 0)
    seconds += static_cast<long double>(r.frames) / r.samplerate;
  switch (r.verdict) {
  case TVerdict::clipped: ++clipped; break;
  case TVerdict::suspect: ++suspect; break;
  case TVerdict::clean: ++clean; break;
  }
}

namespace {

const char* const stylesheet = R"(
body{font:14px/1.35 "DejaVu Sans",Verdana,sans-serif;color:#111;background:#fff;margin:16px}
.page{display:flex;flex-direction:column;gap:10px}
h1{font-size:20px;margin:0;order:-2}
#summary{order:-1}
#selftest:empty{display:none}
#summary table{border-collapse:collapse}
#summary td,#summary th{padding:1px 10px 1px 0;text-align:left}
#summary td.c{text-align:right}
#filter{margin-top:6px}
#filter label{margin-right:12px;white-space:nowrap}
table.scan{border-collapse:collapse}
table.scan th{position:sticky;top:0;background:#e8e8e8;border-bottom:2px solid #444;padding:3px 6px;white-space:nowrap;cursor:pointer;user-select:none}
table.scan th[aria-sort=ascending]::after{content:" \25B2"}
table.scan th[aria-sort=descending]::after{content:" \25BC"}
table.scan td{padding:2px 6px;text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums;border-top:1px solid #ccc}
table.scan td.n{text-align:left;white-space:normal;max-width:34em;overflow-wrap:anywhere}
table.scan td.n small{color:#555}
table.scan td.err{text-align:left;font-style:italic}
tr.p td{text-align:left;border-top:none;padding:2px 6px 14px 24px}
td.v{font-weight:bold}
tbody[data-verdict=clipped] td.v{background:#f3c2bd}
tbody[data-verdict=suspect] td.v{background:#fbe3a6;font-style:italic}
tbody[data-verdict=clean] td.v{font-weight:normal}
tbody[data-verdict=error] td.v,tbody[data-verdict=error] td.err{background:#e4e4e4}
.page:has(#showplots:not(:checked)) tr.p{display:none}
div.plots{display:flex;flex-wrap:wrap;gap:4px 14px;max-width:calc(100vw - 40px)}
figure{margin:0}
figcaption{font-size:12px;color:#333}
svg{display:block;font:11px "DejaVu Sans",Verdana,sans-serif}
svg text{fill:#222}
svg text.lv{fill:#a00000;font-weight:bold}
.grid{stroke:#ddd;stroke-width:1;fill:none}
.axis{stroke:#444;stroke-width:1;fill:none}
.hist{fill:#c8c8c8;stroke:#222;stroke-width:1;stroke-linejoin:round}
.level{stroke:#c00000;stroke-width:1.5;stroke-dasharray:5 3;fill:none}
.strip{fill:#eeeeee;stroke:#888}
.area{fill:#8b0000;stroke:none}
.over{stroke:#1f4fbf;stroke-width:2;stroke-dasharray:6 2 1 2;fill:none}
.overmark,.overs{fill:#1f4fbf}
.smean{stroke:#000;stroke-width:1.6;fill:none;stroke-linejoin:round}
.smax{stroke:#d04040;stroke-width:1.2;stroke-dasharray:5 2;fill:none;stroke-linejoin:round}
@media print{table.scan th{position:static}tr.p{break-inside:avoid}}
)";

// Sort on any column (the File column restores the path order), filter by
// verdict, hide the plots; with "?selftest" in the address the page checks
// itself and writes the outcome into #selftest.
const char* const script = R"(
(function(){
"use strict";
var table=document.querySelector("table.scan"),heads=table.tHead.rows[0].cells,files=[].slice.call(table.tBodies);
var sorted={col:0,dir:1};
function key(tb,col){
  if(col===0)return Number(tb.dataset.i);
  var c=tb.rows[0].cells[col];
  if(!c||tb.dataset.verdict==="error")return null;
  var t=c.dataset.v!==undefined?c.dataset.v:c.textContent;
  if(/^-?[0-9]+(\.[0-9]+)?$/.test(t))return Number(t);
  return null;
}
function sortby(col,dir){
  var keyed=files.map(function(tb){return [key(tb,col),Number(tb.dataset.i),tb];});
  keyed.sort(function(a,b){
    if(a[0]===null||b[0]===null){if(a[0]!==b[0])return a[0]===null?1:-1;return a[1]-b[1];}
    return a[0]!==b[0]?(a[0]<b[0]?-dir:dir):a[1]-b[1];
  });
  keyed.forEach(function(k){table.appendChild(k[2]);});
  for(var i=0;i<heads.length;i++)heads[i].removeAttribute("aria-sort");
  heads[col].setAttribute("aria-sort",dir>0?"ascending":"descending");
  sorted={col:col,dir:dir};
}
[].forEach.call(heads,function(th,col){
  th.tabIndex=0;th.title="sort by this column";
  function go(){sortby(col,sorted.col===col?-sorted.dir:(col===0?1:-1));}
  th.addEventListener("click",go);
  th.addEventListener("keydown",function(e){if(e.key==="Enter"||e.key===" "){e.preventDefault();go();}});
});
var filter=document.getElementById("filter"),boxes=[].slice.call(filter.querySelectorAll("input[data-verdict]"));
function applyfilter(){
  var show={};boxes.forEach(function(b){show[b.dataset.verdict]=b.checked;});
  files.forEach(function(tb){tb.hidden=!show[tb.dataset.verdict];});
}
boxes.forEach(function(b){b.addEventListener("change",applyfilter);});
filter.hidden=false;
if(!/[?&]selftest\b/.test(location.search))return;
var out=document.getElementById("selftest"),problems=[];
function check(ok,what){if(!ok)problems.push(what);}
try{
  var expected=Number(document.getElementById("summary").dataset.files);
  check(files.length===expected,"rows: "+files.length+" of "+expected);
  [].forEach.call(document.querySelectorAll("span.name"),function(s){
    [].forEach.call(s.childNodes,function(n){check(n.nodeType===3,"a name holds an element: "+s.innerHTML);});
  });
  check(document.scripts.length===1,"scripts: "+document.scripts.length);
  for(var col=1;col<heads.length;col++){
    [-1,1].forEach(function(dir){
      heads[col].click();if(sorted.dir!==dir)heads[col].click();
      var ks=[].map.call(table.tBodies,function(tb){return key(tb,col);}).filter(function(k){return k!==null;});
      for(var i=1;i<ks.length;i++)check(dir>0?ks[i-1]<=ks[i]:ks[i-1]>=ks[i],"sort "+heads[col].textContent+" "+dir);
      check(heads[col].getAttribute("aria-sort")===(dir>0?"ascending":"descending"),"aria-sort "+col);
    });
  }
  heads[0].click();if(sorted.dir!==1)heads[0].click();
  [].forEach.call(table.tBodies,function(tb,i){check(Number(tb.dataset.i)===i,"path order back at "+i);});
  boxes.forEach(function(b){
    b.click();
    files.forEach(function(tb){check(tb.hidden===(tb.dataset.verdict===b.dataset.verdict),"filter "+b.dataset.verdict);});
    b.click();
  });
  files.forEach(function(tb){check(!tb.hidden,"all shown again");});
}catch(e){problems.push("exception: "+e);}
out.textContent=problems.length?"FAIL "+problems.slice(0,10).join("; "):"PASS rows="+files.length+" columns="+heads.length+" filters="+boxes.length;
})();
)";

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

int verdictrank(TVerdict v) {
  switch (v) {
  case TVerdict::clipped: return 2;
  case TVerdict::suspect: return 1;
  case TVerdict::clean: return 0;
  }
  return 0;
}

} // namespace

std::string htmlhead(const THtmlReportSettings& settings) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width\">\n"
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                  "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
                  "<title>" +
                  htmlescape(settings.title) + "</title>\n<style>" + stylesheet + "</style></head>\n<body>\n" +
                  "<div class=\"page\">\n<h1>" + htmlescape(settings.title) + "</h1>\n" +
                  "<table class=\"scan\"><thead><tr><th aria-sort=\"ascending\">File</th>";
  for (const std::string& heading : tableheadings(settings.layout))
    h += "<th>" + htmlescape(heading) + "</th>";
  return h + "</tr></thead>\n";
}

std::string htmlfile(const TScanResult& r, std::size_t index, const THtmlReportSettings& settings) {
  const std::vector<std::string> headings = tableheadings(settings.layout);
  const char* verdict = r.ok ? verdicttext(r.verdict) : "error";
  std::string f = "<tbody data-verdict=\"" + std::string(verdict) + "\" data-i=\"" +
                  itext(static_cast<long long>(index)) + "\"><tr><td class=\"n\"><span class=\"name\">" +
                  htmlescape(r.file) + "</span>";
  if (!r.ok)
    return f + "</td><td class=\"err v\" colspan=\"" + itext(static_cast<long long>(headings.size())) +
           "\">error: " + htmlescape(r.error) + "</td></tr></tbody>\n";
  const std::string note = formatnote(r);
  if (!note.empty())
    f += " <small>(" + htmlescape(note) + ")</small>";
  f += "</td>";
  const std::vector<std::string> cells = tablecells(r, settings.layout);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i == 0 && r.samplerate > 0)  // m:ss.cc sorts by its seconds
      f += "<td data-v=\"" + fixed(static_cast<double>(r.frames) / r.samplerate, 3) + "\">";
    else if (i + 1 == cells.size())
      f += "<td class=\"v\" data-v=\"" + itext(verdictrank(r.verdict)) + "\">";
    else
      f += "<td>";
    f += htmlescape(cells[i]) + "</td>";
  }
  f += "</tr>\n<tr class=\"p\"><td colspan=\"" + itext(static_cast<long long>(headings.size() + 1)) +
       "\"><div class=\"plots\">";
  auto figure = [](const std::string& svg, const std::string& caption) {
    return svg.empty() ? std::string() : "<figure>" + svg + "<figcaption>" + caption + "</figcaption></figure>";
  };
  f += figure(tailsplot(r), "Histogram tails: counts of both channels from half scale outwards (log scale); "
                            "dashed: the clipping levels");
  f += figure(timeplot(r), "Where the clipping areas lie in the track" +
                               std::string(r.loudness ? "; dash-dot: the first true-peak over; triangles "
                                                           "under the strip: the true-peak overs"
                                                         : ""));
  if (settings.layout.options.spectrum)
    f += figure(spectrumplot(r), "Spectrum (1024-point blocks): solid the mean, dashed the maximum");
  return f + "</div></td></tr></tbody>\n";
}

std::string htmltail(const THtmlSummary& s, const THtmlReportSettings& settings) {
  std::string t = "</table>\n<section id=\"summary\" data-files=\"" + itext(static_cast<long long>(s.files)) + "\">\n";
  auto row = [](const char* what, const std::string& value) {
    return "<tr><th>" + std::string(what) + "</th><td class=\"c\">" + value + "</td></tr>";
  };
  t += "<table>" + row("Files", itext(static_cast<long long>(s.files))) +
       row("Clipped", itext(static_cast<long long>(s.clipped))) +
       row("Suspect", itext(static_cast<long long>(s.suspect))) +
       row("Clean", itext(static_cast<long long>(s.clean))) +
       row("Not analysed (error)", itext(static_cast<long long>(s.errors))) +
       row("Total duration", durationsummary(s.seconds)) + "</table>\n";
  t += "<p>Clipping area size " + itext(settings.clippingareasize) + (settings.layout.options.spectrum ? "; spectrum" : "") +
       (settings.layout.options.loudness ? "; loudness and true peak" : "") +
       ". Click a column's heading to sort by it (again to reverse; File gives the path order back).</p>\n";
  t += "<div id=\"filter\" hidden>Show: ";
  const std::pair<const char*, std::size_t> verdicts[] = {
      {"clipped", s.clipped}, {"suspect", s.suspect}, {"clean", s.clean}, {"error", s.errors}};
  for (const auto& [name, count] : verdicts)
    t += std::string("<label><input type=\"checkbox\" checked data-verdict=\"") + name + "\"> " + name + " (" +
         itext(static_cast<long long>(count)) + ")</label>";
  t += "</div>\n<label><input type=\"checkbox\" id=\"showplots\" checked> show the plots</label>\n";
  t += "<pre id=\"selftest\"></pre>\n</section>\n<footer>clipscope-scan " CLIPSCOPE_VERSION
       "</footer>\n</div>\n<script>" + std::string(script) + "</script>\n</body></html>\n";
  return t;
}

// ---- The file -----------------------------------------------------------------------

namespace {

// Written out in pieces of about this size.
constexpr std::size_t flushsize = 1 << 18;

} // namespace

THtmlReport::THtmlReport(const std::string& target, const THtmlReportSettings& settings,
                         const std::vector<std::string>& inputs)
    : settings_(settings) {
  const std::string where = "cannot write the report \"" + target + "\": ";
  // Written where a chain of links ends, so that the links stay links; a
  // device or a pipe would be replaced by a plain file: never.
  try {
    target_ = resolveoutput(target);
  } catch (const EOutputTarget& e) {
    throw THtmlReportError(where + e.what());
  }
  const std::string base = lastpart(target_);
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) {
    if (::access(target_.c_str(), W_OK) != 0)
      throw THtmlReportError(where + "the file is read-only (" + std::strerror(errno) + ")");
    for (const std::string& input : inputs) {
      struct stat in;
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
        throw THtmlReportError(where + "that is one of the files to scan");
    }
  }
  // A new name beside the target, so that the final rename stays on one
  // file system; created, never opened when it exists.
  const std::string folder = folderof(target_);
  std::random_device random;
  for (int attempt = 0; fd_ < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    tempname_ = folder + "/." + base + suffix;
    fd_ = ::open(tempname_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
      const int e = errno;
      tempname_.clear();
      throw THtmlReportError(where + "cannot create a file in \"" + folder + "\" (" + std::strerror(e) + ")");
    }
  }
  if (!write(htmlhead(settings_))) {
    const std::string why = error_;
    abandon();
    throw THtmlReportError(where + why);
  }
}

THtmlReport::~THtmlReport() { abandon(); }

bool THtmlReport::write(const std::string& text) {
  if (fd_ < 0)
    return false;
  buffer_ += text;
  return buffer_.size() < flushsize || flush();
}

bool THtmlReport::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error_ = std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool THtmlReport::add(const TScanResult& result) {
  const std::size_t index = summary_.files;
  summary_.add(result);
  return write(htmlfile(result, index, settings_));
}

bool THtmlReport::commit() {
  if (fd_ < 0)
    return false;
  buffer_ += htmltail(summary_, settings_);
  // On the disk before it takes the name: after a crash the name holds the
  // old file or the whole new one.
  bool ok = flush();
  if (ok && ::fsync(fd_) != 0)
    ok = false, error_ = std::strerror(errno);
  if (::close(fd_) != 0 && ok)
    ok = false, error_ = std::strerror(errno);
  fd_ = -1;
  if (ok && ::rename(tempname_.c_str(), target_.c_str()) != 0)
    ok = false, error_ = std::strerror(errno);
  if (!ok) {
    abandon();
    return false;
  }
  committed_ = true;
  tempname_.clear();
  const int folder = ::open(folderof(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

void THtmlReport::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!committed_ && !tempname_.empty())
    ::unlink(tempname_.c_str());
  tempname_.clear();
}
