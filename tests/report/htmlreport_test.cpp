// The report's pieces without a browser: escaping, the tails kept from the
// count tables, the size of the plots at their worst, and the file's life
// (a temporary name, the rename at the end, nothing left when abandoned).
#include "cli/htmlreport.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

TEST(HtmlEscape, AnyNameShowsAsTheTextItIs) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"<script>alert(1)</script>.wav", "&lt;script&gt;alert(1)&lt;/script&gt;.wav"},
      {"a&b\"c'd", "a&amp;b&quot;c&#39;d"},
      {"&amp;", "&amp;amp;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},  // kept
      {"a\xFFz", "a" + fffd + "z"},
      {"\xC0\xAF", fffd + fffd},                     // overlong "/"
      {"\xED\xA0\x80", fffd + fffd + fffd},          // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"x\xE2\x82", "x" + fffd + fffd},              // cut short at the end
      {"\xE2<", fffd + "&lt;"},                      // cut short by markup
      {"a\nb\tc", "a\xE2\x90\x8A" "b\xE2\x90\x89" "c"},  // control pictures
      {std::string("n\0l", 3), "n\xE2\x90\x80l"},
      {"\x7F", "\xE2\x90\xA1"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(htmlescape(c.in), c.out) << c.in;
}

// ---- The tails ---------------------------------------------------------------

TEST(ScanTails, BothChannelsSummedInBinsOfTheOuterHalves) {
  THistogram left{}, right{};
  left[0] = 5;        // -32768: first low bin
  right[63] = 7;      // still the first low bin
  left[64] = 1;       // the second
  left[16383] = 2;    // -16385: the last low bin
  left[16384] = 1000; // -16384: inside, not kept
  left[49151] = 1000; // 16383: inside, not kept
  right[49152] = 3;   // 16384: first high bin
  left[65535] = 1u << 30;
  right[65535] = 1u << 30;  // the largest sum a bin can meet
  const TScanTails t = scantails(left, right);
  ASSERT_EQ(t.low.size(), 256u);
  ASSERT_EQ(t.high.size(), 256u);
  EXPECT_EQ(t.low[0], 12u);
  EXPECT_EQ(t.low[1], 1u);
  EXPECT_EQ(t.low[255], 2u);
  EXPECT_EQ(t.high[0], 3u);
  EXPECT_EQ(t.high[255], 1u << 31);
  uint64_t total = 0;
  for (const auto* side : {&t.low, &t.high})
    for (uint32_t c : *side)
      total += c;
  EXPECT_EQ(total, 12u + 1 + 2 + 3 + (1ull << 31));
}

// ---- Sizes --------------------------------------------------------------------

// A file at its worst for the plots: every bin counted and jagged, a
// thousand areas spread over the whole track, a noisy spectrum, loudness
// with more overs than are marked, the marked ones in groups too far apart
// to share a mark.
TScanResult worstcase(const std::string& name) {
  TScanResult r;
  r.file = name;
  r.ok = true;
  r.samplerate = 44100;
  r.frames = 44100LL * 60 * 74;  // a full CD
  r.countedframes = r.frames;
  r.statistics.lowestslot = 0;
  r.statistics.highestslot = 65535;
  r.statistics.samples = 2 * r.frames;
  r.statistics.mediumvalue = 0.5f;
  r.statistics.rmsvalue = 12000;
  r.levels = {4000, 61000};
  r.clippedsamples = 123456;
  r.longestrun = 40;
  r.verdict = TVerdict::clipped;
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  r.tails.low.resize(TScanTails::bins);
  r.tails.high.resize(TScanTails::bins);
  for (int i = 0; i < TScanTails::bins; ++i) {
    r.tails.low[i] = next() >> (next() % 32);
    r.tails.high[i] = next() >> (next() % 32);
  }
  for (int i = 0; i < 1000; ++i)
    r.clippingareas.push_back(r.frames / 1000 * i + 17);
  TScanSpectrum& spectrum = r.spectrum.emplace();
  for (int k = 0; k <= 512; ++k) {
    spectrum.meandb.push_back(-static_cast<float>(next() % 12000) / 100);
    spectrum.maxdb.push_back(-static_cast<float>(next() % 6000) / 100);
  }
  spectrum.blockcount = 100000;
  TLoudness& loudness = r.loudness.emplace();
  loudness.integratedlufs = -7.25;
  loudness.loudnessrangelu = 4.5;
  loudness.samplepeakdbfs = 0;
  loudness.truepeakdbtp = 1.2;
  loudness.truepeakovers = 4321;
  loudness.firsttruepeakover = 1234.5678;
  const double seconds = static_cast<double>(r.frames) / r.samplerate;
  for (int i = 0; i < 1000; ++i)
    loudness.truepeakoverstarts.push_back(1234.5678 + (seconds - 1234.5678) * (i / 16) / 64 + i % 16 * 0.01);
  return r;
}

THtmlReportSettings fullsettings() {
  THtmlReportSettings s;
  s.layout.options.spectrum = s.layout.options.loudness = true;
  return s;
}

TEST(HtmlPlots, AFewKilobytesEachWithTheirLabels) {
  const TScanResult r = worstcase("worst.wav");
  const std::string tails = tailsplot(r), time = timeplot(r), spectrum = spectrumplot(r);
  for (const std::string* plot : {&tails, &time, &spectrum}) {
    EXPECT_GT(plot->size(), 500u);
    EXPECT_LE(plot->size(), 6000u) << plot->substr(0, 200);
    EXPECT_EQ(plot->rfind("<svg", 0), 0u);
    EXPECT_EQ(plot->substr(plot->size() - 6), "</svg>");
  }
  // The levels' values beside their marks, the axes named with their units.
  for (const char* text : {"clip min \u221228768", "clip max 28232", "sample value", "count"})
    EXPECT_NE(tails.find(text), std::string::npos) << text;
  for (const char* text : {"time (m:ss)", "1000 clipping areas (the first 1000 marked)",
                           "first true-peak over at 1234.568 s (4321 overs, the first 1000 marked)", "1:10:00",
                           "class=\"over\"", "class=\"overs\""})
    EXPECT_NE(time.find(text), std::string::npos) << text;
  for (const char* text : {"frequency (Hz)", "dB", "1k", "10k", "\u2212120", "mean", "maximum"})
    EXPECT_NE(spectrum.find(text), std::string::npos) << text;
  // Only what was asked for and computed is drawn.
  TScanResult plain = r;
  plain.spectrum.reset();
  plain.loudness.reset();
  EXPECT_EQ(spectrumplot(plain), "");
  EXPECT_EQ(timeplot(plain).find("true-peak"), std::string::npos);
  EXPECT_EQ(timeplot(plain).find("overs"), std::string::npos);
  TScanResult failed;
  failed.file = "x.wav";
  failed.error = "No cd wav format";
  EXPECT_EQ(tailsplot(failed) + timeplot(failed) + spectrumplot(failed), "");
  // With the origin, the spectrum marks where the content ends, when it
  // has an end on the axis.
  EXPECT_EQ(spectrum.find("bandwidth"), std::string::npos);
  for (const auto& [hz, mark] : std::vector<std::pair<std::optional<int32_t>, const char*>>{
           {16000, "class=\"bw\">bandwidth 16000 Hz</text>"}, {50, "text-anchor=\"start\" class=\"bw\">bandwidth 50 Hz"},
           {std::nullopt, nullptr}, {30000, nullptr}}) {
    TScanResult o = r;
    o.origin.emplace().bandwidthhz = hz;
    const std::string marked = spectrumplot(o);
    if (mark)
      EXPECT_NE(marked.find(mark), std::string::npos) << marked.substr(marked.size() - 600);
    else
      EXPECT_EQ(marked, spectrum) << hz.value_or(-1);
  }
  // The page carries the plots' geometry, not the plots.
  EXPECT_LE(htmlfile(r, 0, fullsettings()).size(), 4000u);
}

// The marks of the true-peak overs under the time strip, read back from
// the plot: the pixel columns each mark's top spans, [first, end).
struct OverMarks {
  long long stripx = 0, stripwidth = 0, stripbottom = 0;
  std::vector<std::pair<long long, long long>> runs;
  std::string error;  // what could not be read
};

OverMarks overmarks(const std::string& svg) {
  OverMarks m;
  std::smatch strip;
  if (!std::regex_search(svg, strip,
                         std::regex("<rect class=\"strip\" x=\"(\\d+)\" y=\"(\\d+)\" width=\"(\\d+)\" height=\"(\\d+)\"/>"))) {
    m.error = "no strip";
    return m;
  }
  m.stripx = std::stoll(strip[1]);
  m.stripwidth = std::stoll(strip[3]);
  m.stripbottom = std::stoll(strip[2]) + std::stoll(strip[4]);
  std::smatch path;
  if (!std::regex_search(svg, path, std::regex("<path class=\"overs\" d=\"([^\"]*)\"/>")))
    return m;
  // Each mark a triangle pointing up with its top cut flat: from the top's
  // left end along the top, down and out, back along the base, closed; the
  // next one starts with a move from the start of the one before.
  const std::string d = path[1];
  const std::regex mark("([Mm])(-?\\d+),(-?\\d+)h(\\d+)l3,6h(-?\\d+)z");
  long long x = 0;
  std::size_t at = 0;
  for (auto it = std::sregex_iterator(d.begin(), d.end(), mark); it != std::sregex_iterator(); ++it) {
    const std::smatch& s = *it;
    const long long a = std::stoll(s[2]), b = std::stoll(s[3]), w = std::stoll(s[4]), back = std::stoll(s[5]);
    if (static_cast<std::size_t>(s.position()) != at || (s[1] == "M") != m.runs.empty() ||
        (s[1] == "M" ? b != m.stripbottom : b != 0) || w < 1 || back != -w - 6) {
      m.error = "cannot read the marks at " + std::to_string(at) + " of " + d;
      return m;
    }
    x = s[1] == "M" ? a : x + a;
    m.runs.emplace_back(x, x + w);
    at += static_cast<std::size_t>(s.length());
  }
  if (at != d.size())
    m.error = "cannot read the marks at " + std::to_string(at) + " of " + d;
  return m;
}

TEST(HtmlPlots, EachTruePeakOverMarkedAtItsPosition) {
  const struct {
    const char* what;
    std::vector<double> starts;  // seconds into a track of 100 s
    int64_t overs;
    std::size_t marks;
    const char* legend;
  } cases[] = {
      {"none", {}, 0, 0, nullptr},
      {"one", {42.0}, 1, 1, "first true-peak over at 42.000 s (1 over)"},
      {"far apart, at both ends", {0.0, 12.5, 50.25, 99.999}, 4, 4, "(4 overs)"},
      {"a fraction of a second apart: one mark", {30.0, 30.001, 30.5, 31.0, 70.0}, 5, 2, "(5 overs)"},
      {"more than are marked", {5.0, 50.0, 95.0}, 9, 3, "at 5.000 s (9 overs, the first 3 marked)"},
  };
  for (const auto& c : cases) {
    TScanResult r;
    r.file = "overs.wav";
    r.ok = true;
    r.samplerate = 44100;
    r.frames = 100 * 44100;
    r.clippingareas = {441000, 2205000};  // at 10 s and 50 s: not the overs' marks
    TLoudness& loudness = r.loudness.emplace();
    loudness.truepeakovers = c.overs;
    loudness.truepeakoverstarts = c.starts;
    if (!c.starts.empty())
      loudness.firsttruepeakover = c.starts.front();
    const std::string svg = timeplot(r);
    const OverMarks m = overmarks(svg);
    ASSERT_EQ(m.error, "") << c.what;
    ASSERT_GT(m.stripwidth, 500) << c.what;
    EXPECT_EQ(m.runs.size(), c.marks) << c.what;
    auto column = [&](double at) { return std::llrint(static_cast<double>(m.stripx) + at / 100 * m.stripwidth); };
    std::set<long long> columns;
    for (double at : c.starts) {
      columns.insert(column(at));
      const bool marked = std::any_of(m.runs.begin(), m.runs.end(), [&](const auto& run) {
        return run.first <= column(at) && column(at) < run.second;
      });
      EXPECT_TRUE(marked) << c.what << ": the over at " << at << " s, column " << column(at);
    }
    // A mark spans from an over to an over, no further.
    for (const auto& [first, end] : m.runs)
      EXPECT_TRUE(columns.count(first) && columns.count(end - 1)) << c.what << ": a mark on columns " << first
                                                                   << " to " << end - 1;
    if (c.legend) {
      EXPECT_NE(svg.find(c.legend), std::string::npos) << c.what;
      EXPECT_NE(svg.find("class=\"over\" d=\"M" + std::to_string(column(c.starts.front())) + ","), std::string::npos)
          << c.what << ": the first over's line";
    } else {
      EXPECT_EQ(svg.find("true-peak"), std::string::npos) << c.what;
    }
  }
}

TEST(HtmlReportFile, AThousandFilesAtTheirWorstStayUnderFourMegabytes) {
  TempDir dir;
  const std::string target = dir.file("report.html");
  {
    THtmlReport report(target, fullsettings());
    for (int i = 0; i < 1000; ++i) {
      TScanResult r = worstcase("/music/some artist/some album/" + std::to_string(1000 + i) + " a title.flac");
      if (i % 7 == 0) {
        r = TScanResult{};
        r.file = "/music/broken " + std::to_string(i) + ".wav";
        r.error = "No cd wav format";
      }
      ASSERT_TRUE(report.add(r));
    }
    ASSERT_TRUE(report.commit()) << report.error();
    EXPECT_EQ(report.summary().count("error"), 143u);
    EXPECT_EQ(report.summary().count("clipped"), 857u);
  }
  const auto bytes = fs::file_size(target);
  std::printf("1000 files at their worst: %.2f MB\n", static_cast<double>(bytes) / 1e6);
  EXPECT_LT(bytes, 4u * 1000 * 1000);
  const std::string page = readFile(target);
  EXPECT_NE(page.find("data-files=\"1000\""), std::string::npos);
  // Without script, the problem files are a table of their own: all of
  // them here, the clean ones only in the data.
  std::size_t rows = 0;
  for (std::size_t at = page.find("<tr class=\""); at != std::string::npos; at = page.find("<tr class=\"", at + 1))
    ++rows;
  EXPECT_EQ(rows, 1000u);
  EXPECT_NE(page.find("</html>"), std::string::npos);
  // Nothing is fetched: no address to go to, and a policy that forbids it.
  for (const char* word : {"http:", "https:", "src=", "@import", "url("})
    EXPECT_EQ(page.find(word), std::string::npos) << word;
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

// ---- The page's data -------------------------------------------------------------

// packnumbers read back as its own comment describes it: the oracle the
// page's script follows.
std::vector<int> unpack(const std::string& packed) {
  std::string alphabet;
  for (char c = '#'; c <= '~'; ++c)
    if (c != '<' && c != '\\')
      alphabet += c;
  std::vector<int> out;
  int last = 0;
  for (std::size_t i = 0; i < packed.size();) {
    const int s = static_cast<int>(alphabet.find(packed[i++]));
    if (s < 81) {
      out.push_back(last += s / 9 - 4);
      out.push_back(last += s % 9 - 4);
    } else if (s == 81) {
      out.push_back(last += static_cast<int>(alphabet.find(packed.at(i++))) - 45);
    } else if (s == 82) {
      last = static_cast<int>(alphabet.find(packed.at(i))) * 90 + static_cast<int>(alphabet.find(packed.at(i + 1)));
      i += 2;
      out.push_back(last);
    } else {
      out.insert(out.end(), std::size_t{4} << (s - 83), last);
    }
  }
  return out;
}

TEST(HtmlData, PackedNumbersReadBackAndStaySmall) {
  std::vector<int> zeros(512, 0), ramp, jagged, spectrum;
  for (int i = 0; i < 300; ++i)
    ramp.push_back(i % 131);
  uint32_t state = 7;
  for (int i = 0; i < 512; ++i)
    jagged.push_back(static_cast<int>((state = state * 1664525u + 1013904223u) >> 25));  // 0 to 127
  for (int i = 0; i < 245; ++i)
    spectrum.push_back(60 + (i * 7 % 5) - i / 10);
  const struct {
    const char* what;
    std::vector<int> values;
    std::size_t most;  // characters
  } cases[] = {
      {"nothing", {}, 0},
      {"one", {5}, 2},
      {"a silent side", zeros, 4},
      {"a run that is no power of two", std::vector<int>(300, 17) , 16},
      {"steps of one", ramp, 200},
      {"jumps", jagged, 1600},
      {"a spectrum's slow walk", spectrum, 200},
      {"the largest value and back", {8099, 0, 8099, 45, 0, -0}, 16},
  };
  for (const auto& c : cases) {
    const std::string packed = packnumbers(c.values);
    EXPECT_EQ(unpack(packed), c.values) << c.what;
    EXPECT_LE(packed.size(), c.most) << c.what;
    EXPECT_EQ(packed.find_first_of("<\\\""), std::string::npos) << c.what;
  }
}

TEST(HtmlData, NamesAndMessagesStayStringsInTheScript) {
  TScanResult failed;
  failed.file = std::string("</script><script>alert(1)</script>\"\\\n\xFF\xE2\x80\xA8.wav");
  failed.error = "<!-- \"bad\" -->";
  const std::string record = htmlfile(failed, 0, fullsettings());
  EXPECT_EQ(record, "[\"\\x3c/script>\\x3cscript>alert(1)\\x3c/script>\\\"\\\\\xE2\x90\x8A\xEF\xBF\xBD\\u2028.wav\",4,"
                    "\"\\x3c!-- \\\"bad\\\" -->\"],\n");
  // An analysed file: its cells as the table shows them, from the column table.
  const TScanResult r = worstcase("a.wav");
  const std::string row = htmlfile(r, 0, fullsettings());
  const TRowFigures figures(r);
  std::string cells = "[\"a.wav\",1,0,[";
  for (const TScanColumn* c : tablecolumns(fullsettings().layout.options))
    cells += (cells.back() == '[' ? "\"" : ",\"") + c->cell(figures) + "\"";
  EXPECT_EQ(row.rfind(cells + "],", 0), 0u) << row.substr(0, 300);
  // And the page names the columns in the table's order.
  const std::string middle = htmlmiddle(THtmlSummary{}, fullsettings());
  std::size_t at = middle.find("columns:");
  for (const TScanColumn* c : tablecolumns(fullsettings().layout.options)) {
    at = middle.find("[\"" + std::string(c->heading) + "\"", at);
    ASSERT_NE(at, std::string::npos) << c->heading;
  }
}

// ---- The problems the page opens on ----------------------------------------------

// Each kind of problem a file can be, alone and together: its bits in the
// page's data, and its row without script coloured by the worst of them.
TEST(HtmlProblems, EveryKindOpensThePageAndTheWorstColoursTheRow) {
  const auto file = [](TVerdict verdict, std::optional<bool> limited, std::optional<TOriginAnswer> origin) {
    TScanResult r;
    r.file = "f.wav";
    r.ok = true;
    r.samplerate = 44100;
    r.verdict = verdict;
    if (limited)
      r.limiting.emplace().limited = *limited;
    if (origin)
      r.origin.emplace().origin = *origin;
    return r;
  };
  TScanResult failed;
  failed.file = "f.wav";
  failed.error = "No cd wav format";
  const struct {
    const char* what;
    TScanResult r;
    std::vector<std::string> kinds;  // worst first
  } cases[] = {
      {"clean", file(TVerdict::clean, std::nullopt, std::nullopt), {}},
      {"clean, not limited, lossless", file(TVerdict::clean, false, TOriginAnswer::lossless), {}},
      {"undecided origin", file(TVerdict::clean, false, TOriginAnswer::undecided), {}},
      {"clipped", file(TVerdict::clipped, std::nullopt, std::nullopt), {"clipped"}},
      {"suspect", file(TVerdict::suspect, false, std::nullopt), {"suspect"}},
      {"not analysed", failed, {"error"}},
      {"limited", file(TVerdict::clean, true, TOriginAnswer::lossless), {"limited"}},
      {"lossy", file(TVerdict::clean, false, TOriginAnswer::lossy), {"lossy"}},
      {"clipped, limited and lossy", file(TVerdict::clipped, true, TOriginAnswer::lossy), {"clipped", "limited", "lossy"}},
      {"suspect and lossy", file(TVerdict::suspect, std::nullopt, TOriginAnswer::lossy), {"suspect", "lossy"}},
  };
  THtmlReportSettings settings;
  settings.layout.options.dynamics = settings.layout.options.origin = true;
  const std::vector<THtmlProblem>& kinds = htmlproblems();
  for (const auto& c : cases) {
    unsigned expected = 0;
    for (const std::string& kind : c.kinds)
      for (std::size_t i = 0; i < kinds.size(); ++i)
        expected |= kinds[i].name == kind ? 1u << i : 0u;
    EXPECT_EQ(htmlproblemmask(c.r), expected) << c.what;
    EXPECT_EQ(htmlproblem(c.r), !c.kinds.empty()) << c.what;
    EXPECT_EQ(htmlfile(c.r, 0, settings).rfind("[\"f.wav\"," + std::to_string(expected) + ",", 0), 0u) << c.what;
    const std::string row = htmlstaticrow(c.r, settings);
    if (c.kinds.empty())
      EXPECT_EQ(row, "") << c.what;
    else
      EXPECT_EQ(row.rfind("<tr class=\"" + c.kinds[0] + "\">", 0), 0u) << c.what << ": " << row;
    THtmlSummary summary;
    summary.add(c.r);
    for (const THtmlProblem& k : kinds)
      EXPECT_EQ(summary.count(k.name), std::count(c.kinds.begin(), c.kinds.end(), std::string(k.name)))
          << c.what << ": " << k.name;
    EXPECT_EQ(summary.fine, c.kinds.empty() ? 1u : 0u) << c.what;
  }
  // The page names only the kinds the scan could find.
  THtmlReportSettings plain;
  EXPECT_NE(htmlhead(plain).find("clipped, suspect or unreadable</h2>"), std::string::npos);
  EXPECT_NE(htmlhead(settings).find("clipped, suspect, unreadable, limited, of lossy origin or upsampled</h2>"),
            std::string::npos);
  const std::string middle = htmlmiddle(THtmlSummary{}, plain);
  EXPECT_EQ(middle.find("Limited"), std::string::npos);
  EXPECT_NE(middle.find("kinds:[[\"clipped\",\"Clipped\",1],[\"suspect\",\"Suspect\",2],"), std::string::npos);
  EXPECT_NE(htmlmiddle(THtmlSummary{}, settings).find("<th>Lossy origin</th>"), std::string::npos);
}

// ---- The file's life ------------------------------------------------------------

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HtmlReportFile, WrittenUnderAnotherNameAndRenamedOnlyAtTheEnd) {
  TempDir dir;
  const std::string target = dir.file("report.html");
  writeFile(target, "the old report");
  ::umask(022);
  THtmlReport report(target, fullsettings());
  const std::string temp = report.temporaryname();
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(entries(dir.path()).size(), 2u);
  struct stat st;
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "a plain file's mode, not a private one";
  ASSERT_TRUE(report.add(worstcase("a.wav")));
  EXPECT_EQ(readFile(target), "the old report");
  ASSERT_TRUE(report.commit());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"report.html"});
  EXPECT_NE(readFile(target).find("<span class=\"name\">a.wav</span>"), std::string::npos);
}

TEST(HtmlReportFile, AbandonedLeavesNothingAndTheOldFileAsItWas) {
  TempDir dir;
  const std::string target = dir.file("report.html");
  writeFile(target, "the old report");
  {
    THtmlReport report(target, fullsettings());
    ASSERT_TRUE(report.add(worstcase("a.wav")));
    report.abandon();
    EXPECT_FALSE(report.commit());
  }
  {
    THtmlReport report(dir.file("new.html"), fullsettings());
    ASSERT_TRUE(report.add(worstcase("b.wav")));
  }  // dropped without a word: the same
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"report.html"});
  EXPECT_EQ(readFile(target), "the old report");
}

// A replaced report keeps its mode; the parts a killed run left beside it
// go with the next run, and nothing else: not another report's, not a
// file of that shape that is no part, not one a running writer holds or
// that was written a moment ago.
TEST(HtmlReportFile, AReplacedReportKeepsItsModeAndStalePartsGo) {
  TempDir dir;
  const std::string target = dir.file("report.html");
  writeFile(target, "the old report");
  ::chmod(target.c_str(), 0640);
  const std::vector<std::string> stale = {".report.html.0123abcd.part", ".report.html.89abcdef.data.part"};
  const std::vector<std::string> kept = {".other.html.0123abcd.part", ".report.html.0123ABCD.part",
                                         ".report.html.0123abc.part", "report.html.0123abcd.part",
                                         ".report.html.f0e0d0c0.part", ".report.html.00000000.part"};
  for (const std::string& name : stale)
    writeFile(dir.file(name), "<!DOCTYPE html>");
  for (const std::string& name : kept)
    writeFile(dir.file(name), "<!DOCTYPE html>");
  const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const std::string& name : stale)
    ::utimensat(AT_FDCWD, dir.file(name).c_str(), old, 0);
  for (const std::string& name : kept)
    if (name != ".report.html.f0e0d0c0.part")
      ::utimensat(AT_FDCWD, dir.file(name).c_str(), old, 0);
  // The writer of this one is still at work.
  const int held = ::open(dir.file(".report.html.00000000.part").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    THtmlReport report(target, fullsettings());
    ASSERT_TRUE(report.add(worstcase("a.wav")));
    ASSERT_TRUE(report.commit());
  }
  ::close(held);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> want = kept;
  want.push_back("report.html");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries(dir.path()), want);
}

TEST(HtmlReportFile, ANameThatCannotBeWrittenIsRefusedAtOnce) {
  TempDir dir;
  fs::create_directory(dir.file("folder"));
  writeFile(dir.file("song.wav"), "not really audio");
  writeFile(dir.file("readonly.html"), "keep me");
  ::chmod(dir.file("readonly.html").c_str(), 0444);
  const struct {
    std::string target;
    std::string reason;
  } cases[] = {
      {dir.file("missing/report.html"), "does not exist"},
      {dir.file("folder"), "that is a folder"},
      {dir.file("folder/"), "that is a folder"},
      {"/dev/null", "no regular file"},
      {dir.file("song.wav"), "one of the files to scan"},
      // Root could write it, but its owner made it read-only: kept for root too.
      {dir.file("readonly.html"), "read-only"},
      {"-", "standard output carries the rows"},
  };
  for (const auto& c : cases) {
    try {
      THtmlReport report(c.target, fullsettings(), {dir.file("other.wav"), dir.file("song.wav")});
      ADD_FAILURE() << c.target << " was accepted";
    } catch (const THtmlReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.target), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "readonly.html", "song.wav"}));
  EXPECT_TRUE(fs::is_empty(dir.file("folder")));
  EXPECT_EQ(readFile(dir.file("song.wav")), "not really audio");
}

} // namespace

namespace {

// With --albums the page lists each folder's album under the summary, as
// plain HTML, its name as text.
TEST(HtmlAlbums, ATableOfAlbumsUnderTheSummary) {
  THtmlReportSettings settings;
  settings.layout.options.dynamics = settings.layout.options.loudness = true;
  TAlbum album;
  album.folder = "Disc <1> & \"more\"";
  TScanResult track;
  track.ok = true;
  track.verdict = TVerdict::clipped;
  track.dynamicrange = TDynamicRange{7, 7.2, -0.1, -10.0, 20};
  album.add(track);
  track.verdict = TVerdict::clean;
  track.dynamicrange = TDynamicRange{10, 9.9, -0.2, -12.0, 20};
  album.add(track);
  const std::string row = htmlalbum(album, settings);
  EXPECT_NE(row.find("Disc &lt;1&gt; &amp; &quot;more&quot;"), std::string::npos) << row;
  EXPECT_NE(row.find("<td class=\"c\">2</td><td class=\"c\">1</td><td class=\"c\">0</td><td class=\"c\">1</td>"),
            std::string::npos)
      << row;
  EXPECT_NE(row.find("<td class=\"c\">8</td>"), std::string::npos) << row;  // the rounded mean of 7 and 10
  const std::string middle = htmlmiddle(THtmlSummary{}, settings, row);
  EXPECT_NE(middle.find("<section id=\"albums\">"), std::string::npos);
  EXPECT_NE(middle.find("<th>DR</th>"), std::string::npos);
  EXPECT_EQ(htmlmiddle(THtmlSummary{}, settings).find("albums"), std::string::npos);
}

} // namespace
