// A file is opened once and every pass reads that opened file: another file
// moved onto the name during the analysis changes nothing in the figures.
#include "analysis/analysefile.h"
#include "cli/scanfile.h"
#include "cli/scanoutput.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace testsupport;

namespace {


// Runs `action` at the first progress report, and asks to stop at none.
class FirstReport : public TProgress {
public:
  explicit FirstReport(std::function<void()> action) : action_(std::move(action)) {}
  void start(const std::string&) override {}
  void nulstelling() override {}
  void updateinfovalue(float) override {
    if (action_) {
      auto a = std::move(action_);
      action_ = nullptr;
      a();
    }
  }
  bool breakrequested() const override { return false; }
  void setaction(const std::string&) override {}
  void finish() override {}

private:
  std::function<void()> action_;
};

// The row of a scan with the spectrum, the option these scans use.
std::string json(const TScanResult& r) {
  TScanOptions options;
  options.spectrum = true;
  return jsonline(r, options);
}

TEST(OpenOnce, AFileMovedOntoTheNameMeanwhileDoesNotMixIn) {
  TempDir dir;
  const std::string name = dir.file("track.wav");
  const std::string other = dir.file("other.wav");
  const std::string copy = dir.file("copy.wav");
  // Differently clipped, so every figure differs between the two.
  writeFile(name, cdWavFrames(clippedtone(300000, 30000, 25000, 0.031)));
  writeFile(copy, cdWavFrames(clippedtone(300000, 30000, 25000, 0.031)));
  writeFile(other, cdWavFrames(clippedtone(200000, 33000, 29000, 0.017)));

  TScanOptions options;
  options.spectrum = true;
  TNoProgress none;
  TScanResult alone = scanfile(copy, options, none);
  alone.file = name;
  const TScanResult theother = scanfile(other, options, none);
  ASSERT_NE(alone.longestrun, theother.longestrun);
  ASSERT_NE(alone.clippingareas, theother.clippingareas);

  FirstReport renameover([&] { ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0); });
  const TScanResult r = scanfile(name, options, renameover);
  EXPECT_EQ(json(r), json(alone));
  EXPECT_EQ(r.spectrum->meandb, alone.spectrum->meandb);
  EXPECT_EQ(r.spectrum->maxdb, alone.spectrum->maxdb);
}

} // namespace
