// The manual pages against the programs' own --help: every option the
// program lists is described under OPTIONS, and every option described
// there exists; the scanner's keys and columns likewise under OUTPUT, and
// every key and column the scanner prints is in both. The lists are read
// from the running program, so an option or a column added to the program
// fails here until its page has it.
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

using namespace testsupport;

namespace {

const std::string nodisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";

struct Page {
  const char* program;
  const char* page;
};
const Page pages[] = {
    {"clipscope-scan", "clipscope-scan.1"}, {"clipscope", "clipscope.1"}, {"clipscope-repair", "clipscope-repair.1"}};

const std::regex optionname(R"(--?[A-Za-z0-9][A-Za-z0-9-]*)");

std::set<std::string> optionsin(const std::string& text) {
  std::set<std::string> out;
  for (auto i = std::sregex_iterator(text.begin(), text.end(), optionname); i != std::sregex_iterator(); ++i)
    out.insert(i->str());
  return out;
}

// The names of the option lines of --help: a line that begins with two
// blanks and a dash, up to the description (two blanks, or a blank and a
// lower-case word; "N", "FILE" and "EXPR" are the values).
std::set<std::string> helpoptions(const std::string& help) {
  std::set<std::string> out;
  const std::regex line(R"(^  (-\S.*?)(  |  *[a-z].*)?$)");
  for (const std::string& text : lines(help)) {
    std::smatch m;
    if (std::regex_match(text, m, line))
      for (const std::string& o : optionsin(m[1].str()))
        out.insert(o);
  }
  out.erase("--");
  return out;
}

// The OPTIONS section as plain text: "\-" as "-", no font changes.
std::string optionssection(const std::string& roff) {
  const std::size_t from = roff.find("\n.SH OPTIONS\n");
  if (from == std::string::npos)
    return std::string();
  const std::size_t to = roff.find("\n.SH ", from + 1);
  std::string s = roff.substr(from, to == std::string::npos ? std::string::npos : to - from);
  s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
  return std::regex_replace(s, std::regex(R"(\\f[BIRP]|\\f\(..)"), " ");
}

// The options that name an item of the section: the line after each .TP.
std::set<std::string> pageoptions(const std::string& section) {
  std::set<std::string> out;
  const std::vector<std::string> ls = lines(section + "\n");
  for (std::size_t i = 0; i + 1 < ls.size(); ++i)
    if (ls[i].rfind(".TP", 0) == 0)
      for (const std::string& o : optionsin(ls[i + 1]))
        out.insert(o);
  out.erase("--");
  return out;
}

TEST(ManPage, DescribesEveryOptionOfHelp) {
  for (const Page& p : pages) {
    const ProcessResult help = runcommand(nodisplay + CLIPSCOPE_BUILD_DIR "/" + p.program + " --help </dev/null");
    ASSERT_EQ(help.status, 0) << p.program << ": " << help.err;
    const std::set<std::string> listed = helpoptions(help.out);
    // Every program has these: an empty or broken reading shows here.
    ASSERT_TRUE(listed.count("--help") && listed.count("--version") && listed.count("-h")) << p.program;

    const std::string section = optionssection(readFile(std::string(CLIPSCOPE_SOURCE_DIR) + "/docs/man/" + p.page));
    ASSERT_FALSE(section.empty()) << p.page << " has no OPTIONS section";
    const std::set<std::string> described = optionsin(section);
    for (const std::string& o : listed)
      EXPECT_TRUE(described.count(o)) << p.page << " does not describe " << o << " of " << p.program << " --help";
    for (const std::string& o : pageoptions(section))
      EXPECT_TRUE(listed.count(o)) << p.page << " describes " << o << ", which " << p.program
                                   << " --help does not list";
  }
}

TEST(ManPage, FormatsWithoutWarnings) {
  if (runcommand("command -v groff").status != 0)
    GTEST_SKIP() << "groff is not installed";
  for (const Page& p : pages) {
    const ProcessResult r =
        runcommand("LC_ALL=C.UTF-8 groff -man -ww -z " + shellquote(std::string(CLIPSCOPE_SOURCE_DIR) + "/docs/man/" + p.page));
    EXPECT_EQ(r.status, 0) << p.page;
    EXPECT_EQ(r.err, "") << p.page;
  }
}

// ---- The keys and columns --------------------------------------------------------

std::string scanhelp() {
  const ProcessResult help = runcommand(CLIPSCOPE_BUILD_DIR "/clipscope-scan --help </dev/null");
  EXPECT_EQ(help.status, 0) << help.err;
  return help.out;
}

std::string scanpage() { return readFile(std::string(CLIPSCOPE_SOURCE_DIR) + "/docs/man/clipscope-scan.1"); }

// The names of --help's lists of table columns, JSON keys, CSV columns and
// album figures: a line of two blanks and the name, then two blanks and its
// meaning (or the meaning on the lines below).
std::set<std::string> helpkeys(const std::string& help) {
  std::set<std::string> out;
  bool inlists = false;
  for (const std::string& text : lines(help)) {
    if (text.rfind("Table columns", 0) == 0)
      inlists = true;
    if (text.rfind("Verdict, from", 0) == 0)
      inlists = false;
    if (!inlists || text.size() < 3 || text.compare(0, 2, "  ") != 0 || !std::isalpha(static_cast<unsigned char>(text[2])))
      continue;
    const std::string name = text.substr(2, text.find("  ", 2) == std::string::npos ? std::string::npos
                                                                                  : text.find("  ", 2) - 2);
    // A name: letters, '_' and single blanks ("Clip min"), not a list.
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_ ") == std::string::npos)
      out.insert(name);
  }
  return out;
}

// The OUTPUT section of the page, "\-" as "-", "\(dq" as a double quote.
std::string outputsection(const std::string& roff) {
  const std::size_t from = roff.find("\n.SH OUTPUT\n");
  if (from == std::string::npos)
    return std::string();
  const std::size_t to = roff.find("\n.SH ", from + 1);
  std::string s = roff.substr(from, to == std::string::npos ? std::string::npos : to - from);
  // By hand: std::regex recurses once a character and overflows the stack
  // of a sanitized build on a text this long.
  for (const auto& [escape, plain] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(dq", "\""}})
    for (std::size_t at = 0; (at = s.find(escape, at)) != std::string::npos; at += plain.size())
      s.replace(at, escape.size(), plain);
  return s;
}

// The names its lists describe: the line after each .TP, ".B name" or
// ".B "Clip min"".
std::set<std::string> pagekeys(const std::string& section) {
  std::set<std::string> out;
  const std::vector<std::string> ls = lines(section + "\n");
  for (std::size_t i = 0; i + 1 < ls.size(); ++i) {
    std::string item = ls[i + 1];
    if (ls[i].rfind(".TP", 0) != 0 || item.rfind(".B ", 0) != 0)
      continue;
    item = item.substr(3);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
      item = item.substr(1, item.size() - 2);
    out.insert(item);
  }
  return out;
}

// The manual describes the keys and columns --help lists, no more, no
// fewer; the program's list is read from the running program.
TEST(ManPage, ListsTheKeysAndColumnsOfHelp) {
  const std::set<std::string> listed = helpkeys(scanhelp());
  // A broken reading shows here: one of each list.
  for (const char* name : {"File", "Clip min", "file_bytes", "verdict", "spectrum", "peak_hz", "album", "clean_tracks"})
    ASSERT_TRUE(listed.count(name)) << name << " is not among --help's keys";
  const std::set<std::string> described = pagekeys(outputsection(scanpage()));
  for (const std::string& k : listed)
    EXPECT_TRUE(described.count(k)) << "clipscope-scan.1 does not describe " << k << " of --help";
  for (const std::string& k : described)
    EXPECT_TRUE(listed.count(k)) << "clipscope-scan.1 describes " << k << ", which --help does not list";
}

bool hasword(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if ((at == 0 || !part(text[at - 1])) && (at + word.size() == text.size() || !part(text[at + word.size()])))
      return true;
  }
  return false;
}

// What the scanner prints with every option at once, in every form: each
// JSON key (of the files, the errors and the albums, and those inside the
// spectrum), each CSV header and each table heading is in --help's lists
// and in the manual's.
TEST(ManPage, NameEveryKeyTheScannerPrints) {
  TempDir dir;
  const std::string folder = dir.file("album\xff");  // not UTF-8: album_bytes
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  writeFile(folder + "/clipped.wav", cdWavFrames(clippedtone(200000, 40000, 30000, 0.05)));
  writeFile(folder + "/quiet\xfe.wav", cdWavFrames(quietframes(50000)));  // file_bytes
  writeFile(folder + "/mono.wav", riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", samples(std::vector<int16_t>(44100, 1000)))));
  writeFile(folder + "/broken.wav", "not audio");  // error
  const std::string run = CLIPSCOPE_BUILD_DIR "/clipscope-scan -q --spectrum --loudness --dr --origin --albums "
                          "--area-size 3 " + shellquote(folder);

  const std::string help = scanhelp();
  const std::set<std::string> helplisted = helpkeys(help);
  const std::string page = outputsection(scanpage());
  const std::set<std::string> pagelisted = pagekeys(page);
  std::set<std::string> printed, inside;

  const ProcessResult json = runcommand(run + " --json");
  ASSERT_EQ(json.status, 2) << json.err;  // the broken file
  // The keys of a line: each name in quotes before '": '; those inside the
  // spectrum's object apart. (By hand: std::regex overflows a sanitized
  // build's stack on a line this long.)
  auto keys = [](const std::string& line) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (std::size_t at = line.find("\": "); at != std::string::npos; at = line.find("\": ", at + 1)) {
      const std::size_t open = line.rfind('"', at - 1);
      if (open != std::string::npos)
        out.emplace_back(line.substr(open + 1, at - open - 1), open);
    }
    return out;
  };
  for (const std::string& line : lines(json.out)) {
    const std::size_t from = line.find("\"spectrum\": {");
    const std::size_t to = from == std::string::npos ? from : line.find('}', from);
    for (const auto& [name, at] : keys(line))
      (from != std::string::npos && at > from && at < to ? inside : printed).insert(name);
  }
  for (const char* k : {"file_bytes", "error", "album_bytes", "replaygain_album_peak", "origin_evidence", "spectrum"})
    EXPECT_TRUE(printed.count(k)) << k << " was not printed: the fixtures miss a case";
  EXPECT_TRUE(inside.count("mean_db")) << "no spectrum was printed";

  const ProcessResult csv = runcommand(run + " --csv");
  ASSERT_FALSE(csv.out.empty()) << csv.err;
  std::string header = lines(csv.out).at(0);
  header.erase(std::remove(header.begin(), header.end(), '\r'), header.end());
  for (std::size_t at = 0; at <= header.size();) {
    const std::size_t comma = std::min(header.find(',', at), header.size());
    printed.insert(header.substr(at, comma - at));
    at = comma + 1;
  }

  // The table's headings are right-aligned, some of two words: what is left
  // of the header once every heading --help lists is taken out is blanks.
  const ProcessResult table = runcommand(run);
  ASSERT_FALSE(table.out.empty()) << table.err;
  std::string heading = " " + lines(table.out).at(0) + " ";
  std::vector<std::string> names(helplisted.begin(), helplisted.end());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& name : names)
    for (std::size_t at; (at = heading.find(" " + name + " ")) != std::string::npos;) {
      heading.replace(at + 1, name.size(), std::string(name.size(), ' '));
      printed.insert(name);
    }
  EXPECT_EQ(heading.find_first_not_of(' '), std::string::npos) << "table headings --help does not list: " << heading;

  for (const std::string& k : printed) {
    EXPECT_TRUE(helplisted.count(k)) << k << " is printed but not among --help's keys";
    EXPECT_TRUE(pagelisted.count(k)) << k << " is printed but not among the manual's keys";
  }
  for (const std::string& k : inside) {
    EXPECT_TRUE(hasword(help, k)) << k << " is printed but --help does not name it";
    EXPECT_TRUE(hasword(page, k)) << k << " is printed but the manual does not name it";
  }
}

} // namespace
