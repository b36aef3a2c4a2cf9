// Files at the size limits of the format: a data chunk just under 4 GiB (a
// sparse file: only the header and a few bursts hold data), and a data size
// of 0xFFFFFFFF in a short file.
//
// The 4 GiB file reads 4 GiB of zeros in each of three passes, which takes
// far longer than a suite's test may: its case runs under `make soak`
// (FourGiB in the name), the suite filters it out.
#include "analysis/analysefile.h"
#include "analysis/counting/clipsearch.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"
#include "viewer/wavwindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// A clipped burst: a sine of amplitude 40000 cut at +-30000.
std::string burst(int n) {
  std::vector<std::pair<int16_t, int16_t>> lr;
  for (int i = 0; i < n; ++i) {
    const double v = std::clamp(40000 * std::sin(i * 0.05), -30000.0, 30000.0);
    lr.push_back({static_cast<int16_t>(std::lrint(v)), static_cast<int16_t>(std::lrint(-v))});
  }
  return frames(lr);
}

void writeat(int fd, int64_t pos, const std::string& bytes) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), pos), static_cast<ssize_t>(bytes.size()));
}

} // namespace

TEST(SizeLimit, FourGiBDataChunkInASparseFile) {
  TempDir dir;
  const std::string name = dir.file("huge.wav");
  const uint32_t datasize = 0xFFFFFFCCu;  // a whole number of frames; RIFF size 0xFFFFFFF0
  const int64_t frames = datasize / 4;
  const int64_t far = 600000000;          // a burst at byte 2.4e9, beyond 2^31
  const int burstframes = 20000;
  {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    writeat(fd, 0, riffWave(chunk("fmt ", fmtBody()) + chunkHeader("data", datasize), 36 + datasize));
    ASSERT_EQ(::ftruncate(fd, 44 + int64_t{datasize}), 0);
    writeat(fd, 44, burst(burstframes));
    writeat(fd, 44 + 4 * far, burst(burstframes));
    writeat(fd, 44 + 4 * (frames - burstframes), burst(burstframes));
    ::close(fd);
  }
  TWavFile file(name);
  ASSERT_EQ(file.check(), TCdWavCheck::cdwav);
  TNoProgress none;
  TAnalysisStages stages;
  stages.runs = stages.areas = true;
  stages.clippingareasize = 5;
  const TAnalysis a = analysefile(file, stages, none);
  EXPECT_EQ(a.info.frames, frames);
  EXPECT_EQ(a.info.silentframes, 1);  // the burst starts at 0
  EXPECT_EQ(a.info.countedframes, frames - 1);
  EXPECT_EQ((*a.histleft)[32768 + 30000], (*a.histright)[32768 - 30000]);
  ASSERT_TRUE(a.levels.any());
  // Each burst clips the same way: three times the samples of one.
  EXPECT_EQ(a.clippedsamples % 3, 0);
  ASSERT_FALSE(a.clippingareas.empty());
  bool pastfar = false, atend = false;
  for (int64_t p : a.clippingareas) {
    pastfar = pastfar || (p >= far && p < far + burstframes);
    atend = atend || p >= frames - burstframes;
  }
  EXPECT_TRUE(pastfar);
  EXPECT_TRUE(atend);

  // The oscilloscope's reads and search beyond 2^31 bytes.
  const std::vector<int16_t> view = readviewsamples(file, far + 1000, 513);
  ASSERT_EQ(view.size(), 2u * 513);
  EXPECT_NE(view[0], 0);
  const TSearchResult found = searchclipping(file, a.levels, 5, far - 100000);
  EXPECT_TRUE(found.found);
  EXPECT_GE(found.position, far);
  EXPECT_LT(found.position, far + burstframes);
  const std::vector<int16_t> last = readviewsamples(file, frames - 10, 513);
  EXPECT_NE(last[0], 0);
  EXPECT_EQ(last[2 * 10], 0);  // past the data: zeros
}

// A stored data size of 0xFFFFFFFF in a file of a few frames: the frames the
// header claims are reported as such, the frames counted are those there.
TEST(SizeLimit, DataSizeFFFFFFFFInAShortFileCountsWhatIsThere) {
  TempDir dir;
  const std::string name = dir.file("lying.wav");
  const std::string body = burst(3000) + "\x01";  // and half a sample left over
  writeFile(name, riffWave(chunk("fmt ", fmtBody()) + chunkHeader("data", 0xFFFFFFFFu) + body, 0xFFFFFFFFu));
  TWavFile file(name);
  ASSERT_EQ(file.check(), TCdWavCheck::cdwav);
  TNoProgress none;
  TAnalysisStages stages;
  stages.runs = stages.areas = stages.spectrum = true;
  const TAnalysis a = analysefile(file, stages, none);
  EXPECT_EQ(a.info.frames, int64_t{0xFFFFFFFF} / 4);
  EXPECT_EQ(a.info.countedframes, 3000 - 1);  // the burst starts at 0: one silent frame
  EXPECT_GT(a.spectrum.blockcount, 0);
  EXPECT_FALSE(a.clippingareas.empty());
  const std::vector<int16_t> view = readviewsamples(file, 2990, 513);
  EXPECT_NE(view[0], 0);
  EXPECT_EQ(view[2 * 10], 0);
}
