// Files that change while they are analysed: cut short, grown, or replaced
// by another file renamed over the name, between the check and the count,
// during the count and during the spectrum. The file is opened once, so a
// renamed-over name changes nothing; a file cut short gives figures of what
// was there, and says how much that was; nothing throws but EFileError.
#include "analysis/analysefile.h"
#include "cli/scanfile.h"
#include "cli/scanoutput.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {


// Runs `action` once, at the first report of the stage whose text holds `stage`.
class ActAt : public TProgress {
public:
  ActAt(std::string stage, std::function<void()> action) : stage_(std::move(stage)), action_(std::move(action)) {}
  void start(const std::string& action) override { armed_ = action.find(stage_) != std::string::npos; }
  void nulstelling() override {}
  void updateinfovalue(float) override {
    if (armed_ && action_) {
      auto a = std::move(action_);
      action_ = nullptr;
      a();
    }
  }
  bool breakrequested() const override { return false; }
  void finish() override {}
  bool acted() const { return !action_; }

private:
  std::string stage_;
  std::function<void()> action_;
  bool armed_ = false;
};

enum class Change { truncate, grow, replace };

TEST(ChangingFile, CutGrownOrReplacedAtEveryStage) {
  TempDir dir;
  const std::string name = dir.file("track.wav");
  const std::string other = dir.file("other.wav");
  const std::string original = cdWavFrames(clippedtone(300000, 30000, 25000, 0.031));
  const std::string replacement = cdWavFrames(clippedtone(200000, 33000, 29000, 0.017));
  const int64_t cutframes = 50000;  // what a cut leaves

  TScanOptions options;
  options.spectrum = true;
  TNoProgress none;
  writeFile(name, original);
  const TScanResult untouched = scanfile(name, options, none);
  ASSERT_TRUE(untouched.ok) << untouched.error;

  struct Case {
    const char* name;
    Change change;
    const char* stage;  // "" for between the check and the count
  };
  const Case cases[] = {
      {"cut before the count", Change::truncate, ""},
      {"cut during the count", Change::truncate, "Histogram"},
      {"cut during the spectrum", Change::truncate, "spectrum"},
      {"grown before the count", Change::grow, ""},
      {"grown during the count", Change::grow, "Histogram"},
      {"grown during the spectrum", Change::grow, "spectrum"},
      {"replaced before the count", Change::replace, ""},
      {"replaced during the count", Change::replace, "Histogram"},
      {"replaced during the spectrum", Change::replace, "spectrum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(name, original);
    auto change = [&] {
      switch (c.change) {
      case Change::truncate:
        fs::resize_file(name, 44 + 4 * cutframes);
        break;
      case Change::grow:
        std::ofstream(name, std::ios::app | std::ios::binary) << std::string(400000, '\x7f');
        break;
      case Change::replace:
        writeFile(other, replacement);
        ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0);
        break;
      }
    };
    TOpenedWav opened = opencdwav(name);
    ASSERT_TRUE(opened.file);
    if (!*c.stage)
      change();
    ActAt progress(c.stage, change);
    TAnalysisStages stages;
    stages.runs = stages.areas = stages.spectrum = true;
    TAnalysis a;
    try {
      a = analysefile(*opened.file, stages, progress);
    } catch (const EFileError& e) {
      // A clear error is a defined outcome too; it must name the file.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      continue;
    }
    if (*c.stage) {
      EXPECT_TRUE(progress.acted());
    }
    if (c.change != Change::truncate) {
      // The opened file is the one analysed, whole, in every pass.
      EXPECT_EQ(a.info.countedframes, untouched.countedframes);
      EXPECT_EQ(a.statistics.highestslot, untouched.statistics.highestslot);
      EXPECT_EQ(a.statistics.lowestslot, untouched.statistics.lowestslot);
      EXPECT_EQ(a.levels.min, untouched.levels.min);
      EXPECT_EQ(a.levels.max, untouched.levels.max);
      EXPECT_EQ(a.longestrun, untouched.longestrun);
      EXPECT_EQ(a.clippingareas, untouched.clippingareas);
      EXPECT_EQ(a.spectrum.meandb, untouched.spectrum->meandb);
      EXPECT_EQ(a.spectrum.maxdb, untouched.spectrum->maxdb);
      continue;
    }
    // Cut short: the count covers what was there when it read, and says how
    // much that was; never more than the file held.
    EXPECT_EQ(a.info.frames, untouched.frames);  // the header's size, as written
    EXPECT_LE(a.info.countedframes, untouched.countedframes);
    if (std::string(c.stage) != "spectrum") {
      EXPECT_LE(a.info.countedframes, cutframes);
    }
    EXPECT_LE(a.spectrum.blockcount, untouched.spectrum->blockcount);
  }
}

} // namespace
