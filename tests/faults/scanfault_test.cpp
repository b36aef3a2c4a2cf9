// The scanner, as a separate process, meeting read faults of one of its files
// at every stage of the file: the fault comes from a library loaded before
// the program (LD_PRELOAD), so the program is the one users run, unchanged.
#include "audio/decompress.h"
#include "base/numbers.h"
#include "scan/scanrun.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

// Music-like material, hard-clipped, so that every stage of the analysis
// (levels, runs, areas, spectrum) has work to do in every part of the file.
std::string clippedmusic(int frames, double seed) {
  std::vector<std::pair<int16_t, int16_t>> lr;
  lr.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    const double env = 0.6 + 0.5 * std::sin(2 * pi * 0.7 * t + seed);
    double l = env * 40000 * std::sin(2 * pi * (220 + seed) * t) + 3000 * std::sin(2 * pi * 3100 * t);
    double r = env * 38000 * std::sin(2 * pi * (330 + seed) * t + 1) + 2000 * std::sin(2 * pi * 5200 * t);
    l = std::clamp(l, -27000.0, 26000.0);
    r = std::clamp(r, -27000.0, 26000.0);
    lr.push_back({static_cast<int16_t>(std::lrint(l)), static_cast<int16_t>(std::lrint(r))});
  }
  return cdWavFrames(lr);
}

std::string preload() { return std::string(CLIPSCOPE_FAILREAD_LIBRARY); }

// The scanner with `fault` ("text:offset:mode") injected.
ScanRun scanwithfault(const std::string& fault, const std::string& arguments) {
  // An instrumented scanner wants its sanitizer runtime first; the fault
  // library carries no instrumentation, so the order does not matter.
  return runcommand("ASAN_OPTIONS=verify_asan_link_order=0 CLIPSCOPE_READFAULT=" + q(fault) +
                    " LD_PRELOAD=" + q(preload()) + " " + scanprogram() + " " + arguments + " </dev/null");
}

// JSON rows by the file they start with.
std::map<std::string, std::string> rowsbyfile(const std::string& out) {
  std::map<std::string, std::string> rows;
  for (const std::string& line : lines(out)) {
    const std::size_t start = line.find("\"file\": \"");
    if (start == std::string::npos)
      continue;
    const std::size_t end = line.find('"', start + 9);
    rows[line.substr(start + 9, end - start - 9)] = line;
  }
  return rows;
}

class ScanFault : public ::testing::Test {
protected:
  TempDir dir;
  std::string before = dir.file("a-before.wav");
  std::string faulty = dir.file("b-faulty.wav");
  std::string after = dir.file("c-after.wav");
  int64_t faultysize = 0;
  void SetUp() override {
    writeFile(before, clippedmusic(50000, 0.3));
    writeFile(faulty, clippedmusic(400000, 0.0));  // 1.6 MB: several reads of every pass
    writeFile(after, clippedmusic(60000, 0.9));
    faultysize = static_cast<int64_t>(fs::file_size(faulty));
  }
  std::string files() const { return q(before) + " " + q(faulty) + " " + q(after); }
};

// An input/output error anywhere in one file: that file's row is an error
// naming the cause, the others are exactly the rows of a run without the
// fault, and the status says a file could not be analysed.
TEST_F(ScanFault, ReadErrorAnywhereFailsThatFileOnly) {
  for (const std::string& options : {std::string("--json"), std::string("--json --spectrum -j 1")}) {
    SCOPED_TRACE(options);
    const ScanRun clean = scan(options + " " + files());
    ASSERT_EQ(clean.status, 1) << clean.err;
    const auto cleanrows = rowsbyfile(clean.out);
    ASSERT_EQ(cleanrows.size(), 3u);

    struct Where {
      const char* name;
      int64_t offset;
    };
    const Where places[] = {
        {"RIFF header", 6},        {"fmt chunk", 30},          {"data chunk header", 40},
        {"first sample", 44},      {"first block", 44 + 4000}, {"middle", faultysize / 2},
        {"last block", faultysize - 5000}, {"last frame", faultysize - 4},
    };
    for (const Where& w : places) {
      SCOPED_TRACE(w.name);
      const ScanRun r = scanwithfault("b-faulty.wav:" + std::to_string(w.offset) + ":eio", options + " " + files());
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      auto rows = rowsbyfile(r.out);
      ASSERT_EQ(rows.size(), 3u) << r.out;
      EXPECT_EQ(rows[before], cleanrows.at(before));
      EXPECT_EQ(rows[after], cleanrows.at(after));
      EXPECT_NE(rows[faulty].find("\"ok\": false"), std::string::npos) << rows[faulty];
      EXPECT_NE(rows[faulty].find("Input/output error"), std::string::npos) << rows[faulty];
      EXPECT_EQ(rows[faulty].find("\"maximum\""), std::string::npos) << "figures of a part: " << rows[faulty];
    }
  }
}

// Reads that deliver a few bytes at a time are no fault: every reader must
// go on until it has what it asked for, and the figures are those of a run
// without them.
TEST_F(ScanFault, ShortReadsChangeNothing) {
  const ScanRun clean = scan("--json --spectrum " + files());
  for (int64_t offset : {int64_t{0}, int64_t{44}, faultysize / 2}) {
    SCOPED_TRACE(offset);
    const ScanRun r = scanwithfault("b-faulty.wav:" + std::to_string(offset) + ":short",
                                    "--json --spectrum " + files());
    EXPECT_EQ(r.status, clean.status) << r.err;
    EXPECT_EQ(r.out, clean.out);
  }
}

// A file whose reads end early although its size says more (a file cut
// short while it is read): in the header it is no WAV file; in the data the
// row counts what was there and says so through counted_frames, or fails;
// it never claims the frames it did not read.
TEST_F(ScanFault, EndOfFileTooEarlyIsNoWholeFile) {
  const ScanRun clean = scan("--json " + files());
  const auto cleanrows = rowsbyfile(clean.out);
  for (int64_t offset : {int64_t{6}, int64_t{40}, int64_t{44 + 4000}, faultysize / 2, faultysize - 4}) {
    SCOPED_TRACE(offset);
    const ScanRun r = scanwithfault("b-faulty.wav:" + std::to_string(offset) + ":eof", "--json " + files());
    auto rows = rowsbyfile(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[before], cleanrows.at(before));
    EXPECT_EQ(rows[after], cleanrows.at(after));
    const std::string& row = rows[faulty];
    if (offset < 44) {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(row.find("\"error\": \"No cd wav format\""), std::string::npos) << row;
      continue;
    }
    const std::size_t at = row.find("\"counted_frames\": ");
    ASSERT_NE(at, std::string::npos) << row;
    const long long counted = std::atoll(row.c_str() + at + 18);
    EXPECT_LE(counted, (offset - 44) / 4) << row;
  }
}

// Decoded files: the fault in the .flac the decoder reads, at its start, in
// the middle and near its end; nothing is written anywhere.
TEST_F(ScanFault, DecodedFilesFailAloneAndLeaveNoTemporaryFiles) {
  const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -i ";
  const std::string flac = dir.file("b-faulty.flac");
  ASSERT_EQ(runcommand(ffmpeg + q(faulty) + " " + q(flac)).status, 0) << "ffmpeg is needed";
  TempDir tmp;
  const std::string env = "TMPDIR=" + q(tmp.path()) + " ";
  const std::string args = "--json " + q(before) + " " + q(flac) + " " + q(after);
  const ScanRun clean = runcommand(env + scanprogram() + " " + args + " </dev/null");
  ASSERT_EQ(clean.status, 1) << clean.err;
  const auto cleanrows = rowsbyfile(clean.out);

  const std::string faults[] = {"b-faulty.flac:0:eio",
                               "b-faulty.flac:" + std::to_string(fs::file_size(flac) / 2) + ":eio",
                               "b-faulty.flac:" + std::to_string(fs::file_size(flac) - 100) + ":eio"};
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    const ScanRun r = runcommand(env + "ASAN_OPTIONS=verify_asan_link_order=0 CLIPSCOPE_READFAULT=" + q(fault) +
                                 " LD_PRELOAD=" + q(preload()) + " " + scanprogram() + " " + args + " </dev/null");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    auto rows = rowsbyfile(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[before], cleanrows.at(before));
    EXPECT_EQ(rows[after], cleanrows.at(after));
    EXPECT_NE(rows[flac].find("\"ok\": false"), std::string::npos) << rows[flac];
    EXPECT_EQ(rows[flac].find("\"maximum\""), std::string::npos) << rows[flac];
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary files left behind";
  }
}

// The window's decoding runs the ffmpeg program. A read error in the FLAC it
// decodes must fail the decoding: ffmpeg, unless told -xerror, takes it for
// the end of the file, exits 0 and leaves a shorter WAV that would pass for
// the whole recording.
TEST_F(ScanFault, TheFfmpegProgramsDecodingFailsOnAReadErrorInItsSource) {
  const std::string flac = dir.file("b-faulty.flac");
  ASSERT_EQ(runcommand("ffmpeg -nostdin -loglevel error -i " + q(faulty) + " " + q(flac)).status, 0)
      << "ffmpeg is needed";
  TempDir tmp;
  const TDecompressedFile whole = decompresstotemp(flac, tmp.path());
  ASSERT_FALSE(whole.wavname.empty()) << whole.error;
  EXPECT_GE(fs::file_size(whole.wavname), fs::file_size(faulty));  // ffmpeg adds a LIST chunk
  for (const double at : {0.0, 0.5, 0.9}) {
    SCOPED_TRACE(at);
    const std::string fault =
        "b-faulty.flac:" + std::to_string(static_cast<int64_t>(at * static_cast<double>(fs::file_size(flac)))) + ":eio";
    ScopedEnv readfault("CLIPSCOPE_READFAULT", fault.c_str()), preloaded("LD_PRELOAD", preload().c_str());
    const TDecompressedFile cut = decompresstotemp(flac, tmp.path());
    EXPECT_TRUE(cut.wavname.empty()) << "a partial decoding passed for the whole file";
    EXPECT_FALSE(cut.error.empty());
  }
}

} // namespace
