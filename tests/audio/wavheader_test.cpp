// The header walk and the CD-format gate on byte-built files.
#include "audio/readfile.h"
#include "audio/wavheader.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// One row of the walk table. The last three fields are compared only when walks is true, so the
// zeros in the failing rows are never looked at. The walk and the gate have separate answers: a
// mono file walks to its data, yet the gate calls it notcd.
struct WalkCase {
  const char* name;
  std::string bytes;
  bool walks;             // readwavheader's result
  TCdWavCheck check;      // the gate's answer
  int64_t dataoffset;     // when it walks
  uint32_t datasize;      // when it walks
  uint32_t samplerate;    // from the header, when it walks
};

// Eight 16-bit samples, four stereo frames, make 16 bytes: the datasize expected in the rows that
// store this block under a truthful data header.
const std::string stereo4 = samples({1, -1, 2, -2, 3, -3, 4, -4});

// Offsets add up from the file start: 12 bytes of RIFF header, 8 + 16 for the fmt chunk and 8 for
// the data header give 44. A LIST chunk of 5 bytes adds 8 for its header and 6 for its padded
// body, so data then starts at 58. A 40-byte fmt body instead of 16 moves it to 68.
std::vector<WalkCase> walkcases() {
  const std::string fmt16 = chunk("fmt ", fmtBody());
  return {
      {"canonical 44-byte header", cdWav({1, -1, 2, -2, 3, -3, 4, -4}), true, TCdWavCheck::cdwav, 44, 16, 44100},
      {"odd LIST with pad byte between fmt and data",
       riffWave(fmt16 + chunk("LIST", "abcde") + chunk("data", stereo4)), true, TCdWavCheck::cdwav,
       44 + 8 + 6, 16, 44100},
      {"JUNK before fmt", riffWave(chunk("JUNK", std::string(28, '\0')) + fmt16 + chunk("data", stereo4)), true,
       TCdWavCheck::cdwav, 44 + 36, 16, 44100},
      // A 14-byte body: bits per sample is read from the next chunk's id bytes ("da").
      {"fmt body of 14 bytes", riffWave(chunk("fmt ", fmtBody().substr(0, 14)) + chunk("data", stereo4)), true,
       TCdWavCheck::notcd, 42, 16, 44100},
      {"fmt body of 18 bytes", riffWave(chunk("fmt ", fmtBody(2, 44100, 16, 1, 2)) + chunk("data", stereo4)), true,
       TCdWavCheck::cdwav, 46, 16, 44100},
      {"fmt body of 40 bytes",
       riffWave(chunk("fmt ", fmtBody(2, 44100, 16, 0xFFFE, 24)) + chunk("data", stereo4)), true,
       TCdWavCheck::cdwav, 68, 16, 44100},
      {"48000 Hz", cdWav({5, 5}, 48000), true, TCdWavCheck::cdwav, 44, 4, 48000},
      {"format tag 3 still passes",
       riffWave(chunk("fmt ", fmtBody(2, 44100, 16, 3)) + chunk("data", stereo4)), true, TCdWavCheck::cdwav, 44,
       16, 44100},
      {"mono", riffWave(chunk("fmt ", fmtBody(1)) + chunk("data", stereo4)), true, TCdWavCheck::notcd, 44, 16, 44100},
      {"24-bit", riffWave(chunk("fmt ", fmtBody(2, 44100, 24)) + chunk("data", std::string(12, '\0'))), true,
       TCdWavCheck::notcd, 44, 12, 44100},
      {"AVI form type", "RIFF" + le32(4) + "AVI " + chunk("fmt ", fmtBody()), false, TCdWavCheck::nowalk, 0, 0, 0},
      {"no data chunk", riffWave(fmt16 + chunk("LIST", "ab")), false, TCdWavCheck::nowalk, 0, 0, 0},
      {"data before fmt", riffWave(chunk("data", stereo4) + fmt16), false, TCdWavCheck::nowalk, 0, 0, 0},
      // A size of 0x80000000 read as signed would walk backwards forever.
      {"chunk size 0x80000000", riffWave(fmt16 + chunkHeader("JUNK", 0x80000000u) + chunk("data", stereo4)),
       false, TCdWavCheck::nowalk, 0, 0, 0},
      {"chunk size 0xFFFFFFFF", riffWave(fmt16 + chunkHeader("JUNK", 0xFFFFFFFFu) + chunk("data", stereo4)),
       false, TCdWavCheck::nowalk, 0, 0, 0},
      {"data size 0xFFFFFFFF as a killed encoder leaves it",
       riffWave(fmt16 + chunkHeader("data", 0xFFFFFFFFu) + stereo4), true, TCdWavCheck::cdwav, 44, 0xFFFFFFFFu,
       44100},
      {"truncated data chunk", riffWave(fmt16 + chunkHeader("data", 4000) + stereo4), true, TCdWavCheck::cdwav, 44,
       4000, 44100},
      {"header cut inside the data chunk header", riffWave(fmt16 + std::string("data\x10\x00", 6)), false,
       TCdWavCheck::nowalk, 0, 0, 0},
      {"empty file", "", false, TCdWavCheck::nowalk, 0, 0, 0},
      {"RIFX magic", "RIFX" + cdWav({1, 1}).substr(4), false, TCdWavCheck::nowalk, 0, 0, 0},
  };
}

} // namespace

TEST(WavHeader, WalksEveryFixtureAsExpected) {
  TempDir dir;
  for (const WalkCase& c : walkcases()) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("case.wav");
    writeFile(name, c.bytes);
    TWavFormat f;
    EXPECT_EQ(readwavheader(name, f), c.walks);
    // The gate gets the name, not the header filled in above, so it has to reach its answer from
    // the file itself.
    const TCdWavResult r = checkcdwav(name);
    EXPECT_EQ(static_cast<int>(r.check), static_cast<int>(c.check));
    if (c.walks) {
      EXPECT_EQ(f.dataoffset, c.dataoffset);
      // The size is what the header claims, not what the file holds: the truncated row expects
      // 4000 although 16 bytes follow.
      EXPECT_EQ(f.datasize, c.datasize);
      EXPECT_EQ(f.samplerate, c.samplerate);
      EXPECT_EQ(f.fmtsize % 2, 0);
    }
  }
}

// A file that cannot be read is an exception from readwavheader, while one that opens but has no
// usable header, such as the empty file in the table, gives false. Callers have to handle both.
TEST(WavHeader, UnreadableFilesReportWhy) {
  TempDir dir;
  TWavFormat f;
  EXPECT_THROW(readwavheader(dir.file("missing.wav"), f), EFileError);
  EXPECT_THROW(readwavheader("", f), EFileError);
  EXPECT_THROW(readwavheader(dir.path(), f), EFileError);  // a directory

  // The gate does not pass the exception on. It returns unreadable as a value, and the message
  // made from that result names the file.
  const TCdWavResult r = checkcdwav(dir.file("missing.wav"));
  EXPECT_EQ(r.check, TCdWavCheck::unreadable);
  EXPECT_NE(cdwavmessage(r).find("missing.wav"), std::string::npos);
  // Setting check alone is enough here: the notcd text does not depend on a header.
  TCdWavResult notcd;
  notcd.check = TCdWavCheck::notcd;
  EXPECT_EQ(cdwavmessage(notcd), "No cd wav format");
}

// Chunks of size 0 still occupy their 8 header bytes, so the walk must move on by 8 for each or it
// would stay in place. The count also rules out a walk that takes noticeable stack per chunk.
TEST(WavHeader, ManyEmptyChunksBeforeDataStillWalk) {
  TempDir dir;
  std::string junk;
  for (int i = 0; i < 200000; ++i)
    junk += chunkHeader("junk", 0);
  writeFile(dir.file("many.wav"), riffWave(chunk("fmt ", fmtBody()) + junk + chunk("data", stereo4)));
  TWavFormat f;
  ASSERT_TRUE(readwavheader(dir.file("many.wav"), f));
  // 200000 empty chunks take 1600000 bytes, which puts the data at 1600044.
  EXPECT_EQ(f.dataoffset, 12 + 24 + 200000 * 8 + 8);
}

// The largest 32-bit chunk size is odd, and rounding it up needs a 33rd bit. In 32 bits the result
// would be 0 and a walk would not advance past the chunk.
TEST(WavHeader, PadToEvenWidensInsteadOfWrapping) {
  int64_t odd = 0xFFFFFFFFll, even = 6;
  EXPECT_EQ(padtoeven(odd), 0x100000000ll);
  // The argument is changed in place as well as returned, so a caller's variable is already
  // rounded after the call.
  EXPECT_EQ(odd, 0x100000000ll);
  EXPECT_EQ(padtoeven(even), 6);
}
