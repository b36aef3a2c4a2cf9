// WAV files of every integer width, plain and extensible, mono and stereo,
// deliver exactly the 16-bit frames they were made from; float, compressed
// and exotic WAV files are refused by name.
#include "audio/pcmwavsource.h"
#include "sourcefixtures.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstdio>

using namespace testsupport;
using namespace sourcefixtures;

namespace {

const std::vector<int16_t>& s16() {
  static const std::vector<int16_t> s = signal16(30000);
  return s;
}
const std::vector<int16_t>& mono() {
  static const std::vector<int16_t> m = leftonly(s16());
  return m;
}

struct PcmCase {
  const char* name;
  std::string bytes;
  int bits;
  int channels;
  int rate;
  std::string expect;  // CD-layout frames
  // The OR of the bits narrowing dropped: every low bit of a noisy wide
  // sample is set somewhere in the file.
  uint16_t lowbits;
};

std::vector<PcmCase> pcmcases() {
  const std::string same = samples(s16());
  const std::string monoframes = samples(doubled(mono()));
  return {
      {"CD format", cdWav(s16()), 16, 2, 44100, same, 0},
      {"extensible 16-bit stereo", wav(same, 2, 44100, 16, true), 16, 2, 44100, same, 0},
      {"24-bit", wav(widened(s16(), 24), 2, 44100, 24), 24, 2, 44100, same, 0xFF00},
      {"24-bit extensible", wav(widened(s16(), 24), 2, 44100, 24, true), 24, 2, 44100, same, 0xFF00},
      {"20 valid bits in 24", wav(widened(s16(), 24), 2, 44100, 24, true, 1, 20), 20, 2, 44100, same, 0xFF00},
      {"32-bit", wav(widened(s16(), 32), 2, 44100, 32), 32, 2, 44100, same, 0xFFFF},
      {"32-bit extensible", wav(widened(s16(), 32), 2, 44100, 32, true), 32, 2, 44100, same, 0xFFFF},
      {"8-bit unsigned", wav(unsigned8(s16()), 2, 44100, 8), 8, 2, 44100, samples(from8(s16())), 0},
      {"mono 16-bit", wav(samples(mono()), 1, 44100, 16), 16, 1, 44100, monoframes, 0},
      {"mono 24-bit extensible", wav(widened(mono(), 24), 1, 44100, 24, true), 24, 1, 44100, monoframes, 0xFF00},
      {"mono 8-bit", wav(unsigned8(mono()), 1, 22050, 8), 8, 1, 22050, samples(doubled(from8(mono()))), 0},
      {"24-bit at 96000 Hz", wav(widened(s16(), 24), 2, 96000, 24, true), 24, 2, 96000, same, 0xFF00},
      {"24-bit at 384000 Hz", wav(widened(s16(), 24), 2, 384000, 24), 24, 2, 384000, same, 0xFF00},
      // Padded from 16 bits: nothing below the top 16, whatever the width.
      {"24-bit padded", wav(widened(s16(), 24, false), 2, 44100, 24), 24, 2, 44100, same, 0},
      {"32-bit padded", wav(widened(s16(), 32, false), 2, 44100, 32), 32, 2, 44100, same, 0},
      {"mono 24-bit padded", wav(widened(mono(), 24, false), 1, 44100, 24, true), 24, 1, 44100, monoframes, 0},
  };
}

} // namespace

TEST(PcmWavSource, EveryWidthDeliversTheSixteenBitFramesExactly) {
  TempDir dir;
  const std::string other = dir.file("other.wav");
  for (const PcmCase& c : pcmcases()) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("case.wav");
    writeFile(name, c.bytes);
    TPcmWavSource source(name);
    EXPECT_EQ(source.info().format, "wav");
    EXPECT_EQ(source.info().bits, c.bits);
    EXPECT_EQ(source.info().channels, c.channels);
    EXPECT_EQ(source.info().samplerate, c.rate);
    EXPECT_EQ(source.info().frames, static_cast<int64_t>(c.expect.size() / 4));
    const std::string got = readall(source);
    ASSERT_EQ(got.size(), c.expect.size());
    EXPECT_TRUE(got == c.expect) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), c.expect.begin()).first - got.begin();
    EXPECT_EQ(source.lowbits(), c.lowbits);
    source.rewind();
    EXPECT_TRUE(readall(source, 12) == c.expect);
    source.rewind();
    EXPECT_EQ(source.skip(1001), 1001);
    EXPECT_TRUE(readall(source, 4000) == c.expect.substr(4 * 1001));
    EXPECT_EQ(source.skip(5), 0);

    // Handed the file its check opened, the source reads that file, though
    // another one has been renamed over the name since.
    TOpenedWav opened = opencdwav(name);
    const bool cd = c.bits == 16 && c.channels == 2;
    ASSERT_EQ(opened.notcdfile == nullptr, cd);
    ASSERT_EQ(opened.file == nullptr, !cd);
    writeFile(other, cdWav({1, 2, 3, 4}));
    ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0);
    TPcmWavSource handed(std::move(cd ? opened.file : opened.notcdfile));
    EXPECT_EQ(handed.info().frames, source.info().frames);
    EXPECT_TRUE(readall(handed) == c.expect);
  }
}

TEST(PcmWavSource, RefusesFloatCompressedAndExoticFilesByName) {
  TempDir dir;
  const std::string data(4800, '\0');
  struct RefuseCase {
    const char* name;
    std::string bytes;
    const char* says;  // after "lossy or unsupported format: "
  };
  const RefuseCase cases[] = {
      {"24-bit float", riffWave(chunk("fmt ", fmtBody(2, 44100, 24, 3)) + chunk("data", data)),
       "floating-point WAV with 24-bit samples"},
      {"ADPCM", riffWave(chunk("fmt ", fmtBody(2, 44100, 4, 2)) + chunk("data", data)),
       "compressed WAV (format tag 0x0002)"},
      {"MP3 in WAV", riffWave(chunk("fmt ", fmtBody(2, 44100, 0, 0x55)) + chunk("data", data)),
       "compressed WAV (format tag 0x0055)"},
      {"extensible with an unknown sub-format",
       riffWave(chunk("fmt ", fmtBody(2, 44100, 24, 0xFFFE, 24)) + chunk("data", data)),
       "compressed WAV (format tag 0xFFFE)"},
      {"six channels", wav(data, 6, 44100, 16), "WAV with 6 channels"},
      {"12-bit", wav(data, 2, 44100, 12), "WAV with 12-bit samples"},
      {"4000 Hz", wav(data, 2, 4000, 24), "WAV at 4000 Hz (8000 to 384000 Hz are read)"},
      {"768000 Hz", wav(data, 1, 768000, 16), "WAV at 768000 Hz (8000 to 384000 Hz are read)"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("refused.wav");
    writeFile(name, c.bytes);
    try {
      TPcmWavSource source(name);
      ADD_FAILURE() << "opened";
    } catch (const EUnsupportedFormat& e) {
      EXPECT_EQ(std::string(e.what()), std::string("lossy or unsupported format: ") + c.says);
    }
  }
  const std::string notwav = dir.file("not.wav");
  writeFile(notwav, "RIFX" + cdWav({1, 1}).substr(4));
  EXPECT_THROW(TPcmWavSource{notwav}, EFileError);
  EXPECT_THROW(TPcmWavSource{dir.file("missing.wav")}, EFileError);
}

// A data chunk that claims more than the file holds ends where the file
// does, after the last whole frame, the same on every pass.
TEST(PcmWavSource, ACutFileEndsAtItsLastWholeFrame) {
  TempDir dir;
  const std::string name = dir.file("cut.wav");
  const std::string full = wav(widened(s16(), 24), 2, 44100, 24, true);
  const std::size_t header = full.size() - s16().size() * 3;
  writeFile(name, full.substr(0, header + 6 * 1000 + 5));  // 1000 frames and 5 bytes of the next
  TPcmWavSource source(name);
  EXPECT_EQ(source.info().frames, static_cast<int64_t>(s16().size() / 2));
  const std::string first = readall(source, 4 * 333);
  EXPECT_TRUE(first == samples(s16()).substr(0, 4 * 1000));
  source.rewind();
  EXPECT_TRUE(readall(source) == first);
  source.rewind();
  EXPECT_EQ(source.skip(5000), 1000);
}

// The extension is read for the new source without changing what the walk
// reports to the readers that know only the 16-byte block.
TEST(PcmWavSource, ExtensibleHeaderIsReadBesideTheSixteenByteBlock) {
  TempDir dir;
  const std::string name = dir.file("ext.wav");
  writeFile(name, wav(widened(mono(), 24), 1, 48000, 24, true, 1, 20));
  TWavFormat f;
  ASSERT_TRUE(readwavheader(name, f));
  EXPECT_EQ(f.audioformat, 0xFFFE);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.samplerate, 48000u);
  EXPECT_EQ(f.bitspersample, 24);
  EXPECT_EQ(f.fmtsize, 40);
  EXPECT_EQ(f.dataoffset, 12 + 8 + 40 + 8);
  EXPECT_TRUE(f.extensible);
  EXPECT_EQ(f.validbits, 20);
  EXPECT_EQ(f.channelmask, 4u);
  EXPECT_EQ(effectiveformattag(f), 1);

  writeFile(name, cdWav({1, 2}));
  TWavFormat plain;
  ASSERT_TRUE(readwavheader(name, plain));
  EXPECT_FALSE(plain.extensible);
  EXPECT_EQ(effectiveformattag(plain), 1);
}

// A workstation's master: floating point, full scale at 1.0. Each sample
// becomes floor(x * 32768) held within 16 bits, as a wider integer keeps its
// top 16 bits; a sample beyond full scale (or not a number) is an over,
// counted once however many passes read it.
TEST(PcmWavSource, FloatSamplesConvertAndCountTheirOvers) {
  TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {0.5f, -1.0f, 1.0f, 0.99999f, 1.5f, -2.0f, nan, -0.25f, 1e-6f, -1e-6f};
  const std::vector<int16_t> out = {16384, -32768, 32767, 32767, 32767, -32768, 0, -8192, 0, -1};
  struct Case {
    const char* name;
    bool wide;      // 64-bit samples
    bool extensible;
  };
  for (const Case c : {Case{"32-bit", false, false}, Case{"64-bit", true, false}, Case{"extensible", false, true}}) {
    SCOPED_TRACE(c.name);
    std::string data;
    for (const float x : in) {
      if (c.wide) {
        const double d = x;
        data.append(reinterpret_cast<const char*>(&d), sizeof d);
      } else {
        data.append(reinterpret_cast<const char*>(&x), sizeof x);
      }
    }
    const std::string name = dir.file("float.wav");
    const uint16_t bits = c.wide ? 64 : 32;
    writeFile(name, c.extensible ? wav(data, 2, 44100, bits, true, 3)
                                 : riffWave(chunk("fmt ", fmtBody(2, 44100, bits, 3)) + chunk("data", data)));
    TPcmWavSource source(name);
    EXPECT_TRUE(source.info().floatingpoint);
    for (int pass = 0; pass < 2; ++pass) {
      source.rewind();
      std::vector<unsigned char> got(2 * in.size());  // two bytes a sample
      ASSERT_EQ(source.read(got.data(), got.size()), got.size());
      for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(les16(got.data() + 2 * i), out[i]) << i;
      EXPECT_EQ(source.overs(), 3);
    }
  }
}
