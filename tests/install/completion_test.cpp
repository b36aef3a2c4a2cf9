// The scanner's bash completion, called as bash calls it, in a folder of
// audio files, other files and a folder: options from the program's own
// --help, audio files where a path goes, and the right files after the
// options that take one.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

const std::string bashcompletion = "/usr/share/bash-completion/bash_completion";

// The candidates bash would offer for the last of `words`, sorted, one a line.
std::string complete(const TempDir& dir, const std::vector<std::string>& words, const std::string& line = "") {
  std::string command = "cd " + shellquote(dir.path()) + " && COMPLETION=" +
                        shellquote(std::string(CLIPSCOPE_SOURCE_DIR) + "/packaging/clipscope-scan.bash") +
                        " LINE=" + shellquote(line) + " bash --norc --noprofile -c " +
                        shellquote("source " + bashcompletion + R"( && source "$COMPLETION" || exit 9
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=${LINE:-${COMP_WORDS[*]}}; COMP_POINT=${#COMP_LINE}
_clipscope_scan "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)") +
                        " bash";
  for (const std::string& w : words)
    command += " " + shellquote(w);
  const ProcessResult r = runcommand(command);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out == "\n" ? std::string() : r.out;
}

TEST(Completion, OffersOptionsAndFiles) {
  if (::access(bashcompletion.c_str(), R_OK) != 0)
    GTEST_SKIP() << "bash-completion is not installed";
  TempDir dir;
  for (const char* name : {"a.wav", "B.FLAC", "Mixed.Flac", "c.aiff", "d.m4a", "e.mp3", "notes.txt", "page.html",
                           "lib.db"})
    writeFile(dir.file(name), "");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  const std::string scanner = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan";
  const std::string everything = "B.FLAC\nMixed.Flac\na.wav\nc.aiff\nd.m4a\ne.mp3\nlib.db\nnotes.txt\npage.html\nsub\n";
  const std::string audio = "B.FLAC\nMixed.Flac\na.wav\nc.aiff\nd.m4a\nsub\n";
  struct Case {
    std::vector<std::string> words;
    std::string expected;
    std::string line = {};  // when bash's words are not the line joined by blanks
  };
  const Case cases[] = {
      {{scanner, "--ca"}, "--cache\n--cache-prune\n"},
      {{scanner, "--ver"}, "--version\n"},
      {{scanner, "--f"}, "--fail-on\n--files-from\n--files0-from\n--follow-links\n"},
      {{scanner, ""}, audio},
      {{scanner, "-r", "--json", ""}, audio},
      {{scanner, "--html", ""}, "page.html\nsub\n"},
      {{scanner, "--html", "=", ""}, "page.html\nsub\n", scanner + " --html="},
      {{scanner, "--cache", ""}, everything},
      {{scanner, "--files-from", ""}, everything},
      {{scanner, "--files0-from", "n"}, "notes.txt\n"},
      {{scanner, "-j", ""}, ""},
      {{scanner, "--", "--v"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words)
      shown += (w == scanner ? "clipscope-scan" : "'" + w + "'") + " ";
    EXPECT_EQ(complete(dir, c.words, c.line), c.expected) << shown;
  }
}

} // namespace
