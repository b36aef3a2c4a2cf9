#include "includegraph.h"

#include "support/tempdir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using layers::TInclude;
using testsupport::TempDir;

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts)
    out += (out.empty() ? "" : " -> ") + p;
  return out;
}

std::vector<TInclude> edges(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<TInclude> out;
  for (const auto& [from, to] : pairs)
    out.push_back({from, 1, to});
  return out;
}

} // namespace

TEST(IncludeLayers, FolderCyclesAreFoundThroughAnyNumberOfFolders) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> includes;
    std::string cycle;  // empty: none
  };
  const Case cases[] = {
      {"a chain", {{"app/a.cpp", "viewer/v.h"}, {"viewer/v.cpp", "audio/w.h"}}, ""},
      {"two folders", {{"audio/d.cpp", "console/o.h"}, {"console/c.h", "audio/d.h"}}, "audio -> console -> audio"},
      {"three folders",
       {{"app/a.cpp", "viewer/v.h"}, {"viewer/v.cpp", "console/c.h"}, {"console/c.cpp", "app/a.h"}},
       "app -> viewer -> console -> app"},
      {"within one folder", {{"audio/a.cpp", "audio/b.h"}, {"audio/b.cpp", "audio/a.h"}}, ""},
      {"a diamond", {{"app/a.cpp", "viewer/v.h"}, {"app/a.cpp", "console/c.h"},
                     {"viewer/v.cpp", "audio/w.h"}, {"console/c.cpp", "audio/w.h"}}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joined(layers::foldercycle(edges(c.includes))), c.cycle) << c.what;
}

TEST(IncludeLayers, OnlyComputationIncludingAWindowHeaderIsReported) {
  const std::vector<std::string> windows = {"app/hoofdscherm.h", "app/hoofdscherm.cpp", "widgets/dialogs.h"};
  const auto found = layers::computationtowindow(
      edges({{"app/hoofdscherm.cpp", "widgets/dialogs.h"},     // window to window
             {"app/hoofdscherm.cpp", "analysis/counting/histogram.h"},  // window to computation
             {"analysis/counting/histogram.cpp", "audio/wavfile.h"},    // computation to computation
             {"analysis/counting/histogram.cpp", "widgets/dialogs.h"},  // the fault
             {"cli/scanfile.cpp", "app/hoofdscherm.h"}}),      // and again
      windows);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "analysis/counting/histogram.cpp");
  EXPECT_EQ(found[1].file, "cli/scanfile.cpp");
}

TEST(IncludeLayers, ReadsQuotedIncludesOfTheNamedFoldersOnly) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("audio/sub"));
  std::filesystem::create_directories(dir.file("console"));
  std::filesystem::create_directories(dir.file("notlisted"));
  testsupport::writeFile(dir.file("audio/decompress.cpp"),
                         "#include \"audio/decompress.h\"\n"
                         "\n"
                         "  #  include \"console/outputlines.h\"\n"
                         "#include <QProcess>\n"
                         "#include \"support/tempdir.h\"\n"
                         "// #include \"console/commented.h\" is not an include\n"
                         "#include \"tempwav.h\"\n");
  testsupport::writeFile(dir.file("audio/sub/deep.inc"), "#include \"console/x.h\"\n");
  testsupport::writeFile(dir.file("audio/notes.txt"), "#include \"console/x.h\"\n");
  testsupport::writeFile(dir.file("notlisted/n.cpp"), "#include \"audio/decompress.h\"\n");

  const auto found = layers::readincludes(dir.path(), {"audio", "console"});
  std::ostringstream text;
  for (const TInclude& i : found)
    text << i.file << ":" << i.line << " " << i.target << "\n";
  EXPECT_EQ(text.str(),
            "audio/decompress.cpp:1 audio/decompress.h\n"
            "audio/decompress.cpp:3 console/outputlines.h\n"
            "audio/decompress.cpp:7 audio/tempwav.h\n"
            "audio/sub/deep.inc:1 console/x.h\n");
}

// The tree itself. The window files are the sources of the targets that link
// Qt Widgets, as the build lists them.
TEST(IncludeLayers, TheSourceTreeKeepsItsLayers) {
  std::vector<std::string> folders;
  std::istringstream words(CLIPSCOPE_LAYER_FOLDERS);
  for (std::string w; words >> w;)
    folders.push_back(w);
  std::vector<std::string> windows;
  std::ifstream list(CLIPSCOPE_WINDOW_FILES);
  for (std::string w; std::getline(list, w);)
    if (!w.empty())
      windows.push_back(w);
  // The list really comes from the build: a header of each kind is where it belongs.
  ASSERT_NE(std::find(windows.begin(), windows.end(), "app/hoofdscherm.h"), windows.end());
  ASSERT_NE(std::find(windows.begin(), windows.end(), "widgets/dialogs.h"), windows.end());
  ASSERT_EQ(std::find(windows.begin(), windows.end(), "analysis/counting/histogram.h"), windows.end());

  const auto includes = layers::readincludes(CLIPSCOPE_SOURCE_DIR, folders);
  ASSERT_GT(includes.size(), 50u);
  EXPECT_EQ(joined(layers::foldercycle(includes)), "") << "folders that include each other";
  for (const TInclude& i : layers::computationtowindow(includes, windows))
    ADD_FAILURE() << i.file << ":" << i.line << " is computation and includes the window header " << i.target;
}
