// The manual pages against the programs' own --help: every option the
// program lists is described under OPTIONS, and every option described
// there exists. The options are read from the running program, so an
// option added to the program fails here until its page has it.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace testsupport;

namespace {

const std::string nodisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";

struct Page {
  const char* program;
  const char* page;
};
const Page pages[] = {{"clipscope-scan", "clipscope-scan.1"}, {"clipscope", "clipscope.1"}};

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
    // Both programs have these: an empty or broken reading shows here.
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

} // namespace
