// Lossless files decoded in-process: every format and width delivers exactly
// the 16-bit frames it was made from; exotic files are refused by name; damaged and cut-off files are errors naming the file and a position.
// Fixtures are encoded by the ffmpeg program from WAV files built here.
#include "audio/avsource.h"
#include "audio/decodedaudio.h"
#include "audio/readfile.h"
#include "sourcefixtures.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

using namespace testsupport;
using namespace sourcefixtures;

namespace {

constexpr int64_t sourceframes = 3 * 44100;

bool haveffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// ffmpeg -i in ARGS out; false when ffmpeg refuses (an encoder it lacks).
// Each encoding is made once and copied for further cases.
bool encode(const std::string& in, const std::string& args, const std::string& out) {
  static std::map<std::string, std::string> made;
  const std::size_t dot = out.find_last_of('.');
  std::string ext = out.substr(dot);
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string key = in + "|" + args + "|" + ext;
  const auto found = made.find(key);
  if (found != made.end()) {
    writeFile(out, found->second);
    return true;
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + in + "' " + args + " '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0)
    return false;
  made[key] = readFile(out);
  return true;
}

std::string frames16(const std::vector<int16_t>& s) { return samples(s); }

// The inputs every case encodes from, written once per test program.
class Material {
public:
  Material() {
    s16 = signal16(sourceframes);
    mono = leftonly(s16);
    writeFile(file("s16.wav"), cdWav(s16));
    writeFile(file("s24.wav"), wav(widened(s16, 24), 2, 44100, 24));
    writeFile(file("s32.wav"), wav(widened(s16, 32), 2, 44100, 32));
    writeFile(file("mono.wav"), wav(samples(mono), 1, 44100, 16));
    writeFile(file("mono24.wav"), wav(widened(mono, 24), 1, 44100, 24));
    writeFile(file("p24.wav"), wav(widened(s16, 24, false), 2, 44100, 24));
    writeFile(file("pmono24.wav"), wav(widened(mono, 24, false), 1, 44100, 24));
    writeFile(file("u8.wav"), wav(unsigned8(s16), 2, 44100, 8));
    writeFile(file("s16at96k.wav"), cdWav(s16, 96000));
  }
  std::string file(const std::string& name) const { return dir.file(name); }

  TempDir dir;
  std::vector<int16_t> s16;
  std::vector<int16_t> mono;
};

Material& material() {
  static Material m;
  return m;
}

struct DecodeCase {
  const char* name;
  const char* input;  // one of Material's WAV files
  const char* args;   // ffmpeg's output options
  const char* out;    // output file name: its extension picks the container
  const char* format;
  int bits;
  int channels;
  int rate;
  enum { same16, mono16, eightbit } expect;
};

const DecodeCase decodecases[] = {
    {"FLAC 16-bit", "s16.wav", "-c:a flac", "a.flac", "flac", 16, 2, 44100, DecodeCase::same16},
    {"FLAC 24-bit with noise in the low byte", "s24.wav", "-c:a flac", "b.flac", "flac", 24, 2, 44100,
     DecodeCase::same16},
    {"FLAC mono", "mono.wav", "-c:a flac", "c.flac", "flac", 16, 1, 44100, DecodeCase::mono16},
    {"FLAC 24-bit mono", "mono24.wav", "-c:a flac", "c24.flac", "flac", 24, 1, 44100, DecodeCase::mono16},
    {"FLAC at 96000 Hz, upper-case name", "s16at96k.wav", "-c:a flac", "d.FLAC", "flac", 16, 2, 96000,
     DecodeCase::same16},
    {"WavPack 16-bit", "s16.wav", "-c:a wavpack", "e.wv", "wv", 16, 2, 44100, DecodeCase::same16},
    {"WavPack 24-bit", "s24.wav", "-c:a wavpack", "f.wv", "wv", 32, 2, 44100, DecodeCase::same16},
    // ffmpeg's WavPack encoder stores what it gets as 32-bit words.
    {"WavPack 32-bit", "s32.wav", "-c:a wavpack", "g.wv", "wv", 32, 2, 44100, DecodeCase::same16},
    {"WavPack mono", "mono.wav", "-c:a wavpack", "h.wv", "wv", 16, 1, 44100, DecodeCase::mono16},
    {"AIFF 16-bit", "s16.wav", "-c:a pcm_s16be", "i.aiff", "aiff", 16, 2, 44100, DecodeCase::same16},
    {"AIFF 24-bit", "s24.wav", "-c:a pcm_s24be", "j.aif", "aiff", 24, 2, 44100, DecodeCase::same16},
    {"AIFF 32-bit", "s32.wav", "-c:a pcm_s32be", "k.aiff", "aiff", 32, 2, 44100, DecodeCase::same16},
    {"AIFF 8-bit", "u8.wav", "-c:a pcm_s8", "l.aiff", "aiff", 8, 2, 44100, DecodeCase::eightbit},
    {"AIFF mono", "mono.wav", "-c:a pcm_s16be", "m.aiff", "aiff", 16, 1, 44100, DecodeCase::mono16},
    {"ALAC 16-bit in m4a", "s16.wav", "-c:a alac", "n.m4a", "alac", 16, 2, 44100, DecodeCase::same16},
    {"ALAC 24-bit in m4a", "s24.wav", "-c:a alac", "o.M4A", "alac", 24, 2, 44100, DecodeCase::same16},
    {"ALAC mono in m4a", "mono.wav", "-c:a alac", "p.m4a", "alac", 16, 1, 44100, DecodeCase::mono16},
    // ffmpeg has no encoder for Monkey's Audio: skipped where it cannot make one.
    {"APE 16-bit", "s16.wav", "-c:a ape", "q.ape", "ape", 16, 2, 44100, DecodeCase::same16},
};

std::string expected(const DecodeCase& c) {
  const Material& m = material();
  switch (c.expect) {
  case DecodeCase::mono16:
    return frames16(doubled(m.mono));
  case DecodeCase::eightbit:
    return frames16(from8(m.s16));
  default:
    return frames16(m.s16);
  }
}

// Where an exception's text says the decoding stopped, in seconds; -1 when it
// names no position.
double positionin(const std::string& text) {
  std::smatch m;
  static const std::regex at(" at ([0-9]+\\.[0-9]{3}) s");
  if (!std::regex_search(text, m, at))
    return -1;
  return std::stod(m[1].str());
}

} // namespace

TEST(AvSource, EveryFormatDeliversTheSixteenBitFramesExactly) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  for (const DecodeCase& c : decodecases) {
    SCOPED_TRACE(c.name);
    const std::string name = material().file(c.out);
    if (!encode(material().file(c.input), c.args, name)) {
      std::printf("[ skipped  ] %s: ffmpeg cannot encode it\n", c.name);
      continue;
    }
    TAvSource source(name);
    EXPECT_EQ(source.info().format, c.format);
    EXPECT_EQ(source.info().bits, c.bits);
    EXPECT_EQ(source.info().channels, c.channels);
    EXPECT_EQ(source.info().samplerate, c.rate);
    EXPECT_EQ(source.info().frames, sourceframes);
    EXPECT_EQ(source.name(), name);
    const std::string want = expected(c);
    const std::string got = readall(source);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
    // A second pass after the end, and one begun part-way, give the same bytes.
    source.rewind();
    EXPECT_TRUE(readall(source, 4096) == want);
    source.rewind();
    std::vector<unsigned char> some(4 * 1000 + 3);  // a partial frame is never delivered
    EXPECT_EQ(source.read(some.data(), some.size()), 4000u);
    source.rewind();
    EXPECT_TRUE(readall(source, 12) == want);
  }
}

// What narrowing drops tells a 24-bit file padded from 16 bits (nothing)
// from a genuine one (every low bit set somewhere), as the WAV reader tells
// them: the decoder holds a 24-bit sample in the top of a 32-bit word. A
// further pass, plain or sparing blocks, keeps the figure.
TEST(AvSource, LowBitsTellAPaddedFileFromAGenuineOne) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  const struct {
    const char* name;
    const char* input;
    const char* args;
    const char* out;
    uint16_t lowbits;
  } cases[] = {
      {"FLAC 16-bit", "s16.wav", "-c:a flac", "lb16.flac", 0},
      {"FLAC 24-bit padded from 16", "p24.wav", "-c:a flac", "lbp24.flac", 0},
      {"FLAC 24-bit", "s24.wav", "-c:a flac", "lb24.flac", 0xFF00},
      {"FLAC 24-bit mono padded from 16", "pmono24.wav", "-c:a flac", "lbpm24.flac", 0},
      {"FLAC 24-bit mono", "mono24.wav", "-c:a flac", "lbm24.flac", 0xFF00},
      {"ALAC 24-bit padded from 16", "p24.wav", "-c:a alac", "lbp24.m4a", 0},
      {"ALAC 24-bit", "s24.wav", "-c:a alac", "lb24.m4a", 0xFF00},
      {"AIFF 32-bit", "s32.wav", "-c:a pcm_s32be", "lb32.aiff", 0xFFFF},
      {"AIFF 8-bit", "u8.wav", "-c:a pcm_s8", "lb8.aiff", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = material().file(c.out);
    ASSERT_TRUE(encode(material().file(c.input), c.args, name));
    TAvSource source(name);
    EXPECT_EQ(source.lowbits(), 0);  // nothing narrowed yet
    const std::string first = readall(source);
    EXPECT_EQ(source.lowbits(), c.lowbits);
    source.rewindoutside(-30000, 30000);
    EXPECT_EQ(readall(source).size(), first.size());
    source.rewind();
    EXPECT_EQ(readall(source), first);
    EXPECT_EQ(source.lowbits(), c.lowbits);
  }
}

// A pass that looks only beyond two bounds (the runs and the areas after
// the counting) may get a block that held nothing beyond them as copies of
// one of its samples; every sample beyond a bound stays where and what it is,
// and a plain pass afterwards is plain again.
TEST(AvSource, APassBeyondBoundsKeepsEverySampleBeyondThem) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  struct Bounds {
    int32_t low, high;
    enum { none, some, either } spared;  // blocks of the material wholly between them
  };
  const Bounds bounds[] = {{INT32_MIN, INT32_MAX, Bounds::some},
                           {-32768, 32767, Bounds::either},
                           {INT32_MIN, 32000, Bounds::either},
                           {-1000, 1000, Bounds::none}};
  const std::vector<int16_t>& s16 = material().s16;
  for (const DecodeCase& c : decodecases) {
    if (c.expect != DecodeCase::same16 || c.rate != 44100)
      continue;
    const std::string name = material().file(c.out);
    if (!encode(material().file(c.input), c.args, name))
      continue;
    // Read as opened, and after a rewind, as the counting reads: either pass
    // notes the blocks a pass beyond bounds may leave out.
    for (const bool rewound : {false, true}) {
      TAvSource source(name);
      if (rewound)
        source.rewind();
      const std::string want = readall(source);
      for (const Bounds& b : bounds) {
        SCOPED_TRACE(std::string(c.name) + (rewound ? " rewound" : "") + " between " + std::to_string(b.low) +
                     " and " + std::to_string(b.high));
        source.rewindoutside(b.low, b.high);
        const std::string got = readall(source, 4 * 1000);
        ASSERT_EQ(got.size(), want.size());
        std::size_t replaced = 0;
        for (std::size_t i = 0; i < s16.size(); ++i) {
          const int16_t w = les16(reinterpret_cast<const unsigned char*>(want.data()) + 2 * i);
          const int16_t g = les16(reinterpret_cast<const unsigned char*>(got.data()) + 2 * i);
          if (w <= b.low || w >= b.high) {
            ASSERT_EQ(g, w) << "sample " << i;
          } else {
            ASSERT_TRUE(g > b.low && g < b.high) << "sample " << i;
          }
          replaced += g != w;
        }
        // Only FLAC, WavPack, ALAC and PCM packets decode on their own.
        if (c.format != std::string("ape") && b.spared != Bounds::either) {
          EXPECT_EQ(replaced > 0, b.spared == Bounds::some);
        }
        source.rewind();
        EXPECT_TRUE(readall(source) == want);
      }
    }
  }
}

TEST(AvSource, SkipLandsOnTheSameFrameAsReading) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  const std::string name = material().file("skip.flac");
  ASSERT_TRUE(encode(material().file("s16.wav"), "-c:a flac", name));
  const std::string all = frames16(material().s16);
  TAvSource source(name);
  EXPECT_EQ(source.skip(12345), 12345);
  EXPECT_TRUE(readall(source) == all.substr(4 * 12345));
  source.rewind();
  EXPECT_EQ(source.skip(sourceframes + 10), sourceframes);
  EXPECT_EQ(readall(source), "");
}

TEST(AvSource, ReadsTheFileItOpenedEvenWhenTheNameIsReplaced) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  const std::string name = material().file("renamed.flac");
  const std::string other = material().file("other.flac");
  ASSERT_TRUE(encode(material().file("s16.wav"), "-c:a flac", name));
  ASSERT_TRUE(encode(material().file("mono.wav"), "-c:a flac", other));
  TAvSource source(name);
  const std::string first = readall(source);
  ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0);
  source.rewind();
  EXPECT_TRUE(readall(source) == first);
  EXPECT_EQ(source.info().channels, 2);
}

// Lossy files are lossysource_test's.
TEST(AvSource, RefusesUnsupportedFilesByName) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  struct RefuseCase {
    const char* name;
    const char* input;
    const char* args;
    const char* out;
    const char* says;  // after "lossy or unsupported format: "
  };
  const RefuseCase cases[] = {
      {"WavPack with float samples", "s16.wav", "-c:a wavpack -sample_fmt fltp", "v.wv",
       "wv with floating-point samples"},
      {"AIFF-C with float samples", "s16.wav", "-c:a pcm_f32be", "w.aiff", "aiff holding pcm_f32be"},
      {"FLAC with six channels", "s16.wav", "-c:a flac -af 'pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1'", "x.flac",
       "flac with 6 channels"},
      {"FLAC at 4000 Hz", "s16.wav", "-c:a flac -ar 4000", "y.flac", "flac at 4000 Hz (8000 to 384000 Hz are read)"},
      {"WAV named .flac", "s16.wav", "-c:a pcm_s16le -f wav", "z.flac", "wav"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = material().file(c.out);
    if (!encode(material().file(c.input), c.args, name)) {
      std::printf("[ skipped  ] %s: ffmpeg cannot encode it\n", c.name);
      continue;
    }
    try {
      TAvSource source(name);
      ADD_FAILURE() << "opened";
    } catch (const EUnsupportedFormat& e) {
      EXPECT_EQ(std::string(e.what()), std::string("lossy or unsupported format: ") + c.says);
    }
  }
}

TEST(AvSource, NamesTellDecodedAndLossyFiles) {
  struct NameCase {
    const char* name;
    bool decoded;
    bool lossy;
  };
  const NameCase cases[] = {
      {"a.flac", true, false},  {"a.FLAC", true, false},      {"dir.mp3/a.Ape", true, false},
      {"a.wv", true, false},    {"a.aif", true, false},       {"a.AIFF", true, false},
      {"a.wav", false, false},  {"a.flac.wav", false, false}, {"a.mp3", false, true},
      {"a.OGG", false, true},   {"a.opus", false, true},      {"a.aac", false, true},
      {"a.wma", false, true},   {"flac", false, false},       {".flac", false, false},
      {"a.wv.txt", false, false},
      // An .m4a that cannot be opened is not called lossy: its error shows.
      {"/nonexistent/a.m4a", true, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isdecodedaudio(c.name), c.decoded);
    EXPECT_EQ(islossyaudio(c.name), c.lossy);
  }
  if (!haveffmpeg())
    return;
  const std::string aac = material().file("lossy.m4a");
  const std::string alac = material().file("lossless.m4a");
  ASSERT_TRUE(encode(material().file("s16.wav"), "-c:a aac", aac));
  ASSERT_TRUE(encode(material().file("s16.wav"), "-c:a alac", alac));
  EXPECT_TRUE(islossyaudio(aac));
  EXPECT_FALSE(islossyaudio(alac));
}

TEST(AvSource, DamagedAndCutOffFilesAreErrorsNamingFileAndPosition) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  struct DamageCase {
    const char* name;
    const char* args;
    const char* out;
    // cutframe and dropframe work on frame starts: a FLAC frame of 4608
    // frames at 44100 Hz starts with FF F8 59.
    enum { cut, flip, cutframe, dropframe } damage;
    double at;         // fraction of the file
    const char* says;  // part of the reason, where only one check can see it
  };
  const DamageCase cases[] = {
      {"FLAC cut in the middle", "-c:a flac", "cut.flac", DamageCase::cut, 0.5, ""},
      {"FLAC cut near the end", "-c:a flac", "cutend.flac", DamageCase::cut, 0.97, ""},
      {"FLAC with a damaged frame", "-c:a flac", "flip.flac", DamageCase::flip, 0.5, ""},
      {"FLAC with damage near the start", "-c:a flac", "flipstart.flac", DamageCase::flip, 0.1, ""},
      {"FLAC cut at a frame boundary", "-c:a flac", "cutframe.flac", DamageCase::cutframe, 0.5, "the file ends early"},
      {"FLAC with a whole frame taken out", "-c:a flac", "dropframe.flac", DamageCase::dropframe, 0.5, "frames missing from"},
      {"WavPack cut in the middle", "-c:a wavpack", "cut.wv", DamageCase::cut, 0.5, ""},
      {"WavPack with a damaged block", "-c:a wavpack", "flip.wv", DamageCase::flip, 0.5, ""},
      {"ALAC cut in the middle", "-c:a alac -movflags +faststart", "cut.m4a", DamageCase::cut, 0.5, ""},
      {"AIFF cut in the middle", "-c:a pcm_s16be", "cut.aiff", DamageCase::cut, 0.5, ""},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = material().file(c.out);
    ASSERT_TRUE(encode(material().file("s16.wav"), c.args, name));
    std::string bytes = readFile(name);
    const std::size_t at = static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.at);
    const std::string sync("\xFF\xF8\x59", 3);
    const std::size_t frame = bytes.find(sync, at);
    if (c.damage == DamageCase::cut) {
      bytes.resize(at);
    } else if (c.damage == DamageCase::cutframe) {
      ASSERT_NE(frame, std::string::npos);
      bytes.resize(frame);
    } else if (c.damage == DamageCase::dropframe) {
      const std::size_t next = bytes.find(sync, frame + 1);
      ASSERT_NE(next, std::string::npos);
      bytes.erase(frame, next - frame);
    } else {
      for (std::size_t i = at; i < at + 16; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    writeFile(name, bytes);
    try {
      TAvSource source(name);
      readall(source);
      ADD_FAILURE() << "no error";
    } catch (const EDecodeError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("\"" + name + "\""), std::string::npos) << text;
      const double pos = positionin(text);
      EXPECT_GE(pos, 0) << text;
      EXPECT_NEAR(pos, e.seconds(), 0.001);
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      // The position is where the damage is (to within a FLAC block or so).
      EXPECT_NEAR(pos, c.at * sourceframes / 44100.0, 0.5) << text;
    }
  }
  // An MP4 whose index comes last loses it with its end: no position to name,
  // the file cannot be opened at all.
  const std::string name = material().file("cut index.m4a");
  ASSERT_TRUE(encode(material().file("s16.wav"), "-c:a alac", name));
  const std::string bytes = readFile(name);
  writeFile(name, bytes.substr(0, bytes.size() / 2));
  try {
    TAvSource source(name);
    ADD_FAILURE() << "opened";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + name + "\""), std::string::npos) << e.what();
  }
}

// A file that fails part-way fails the same way on every pass, and rewinding
// it is no error of its own (the scanner's second pass relies on both).
TEST(AvSource, EveryPassFailsAlike) {
  if (!haveffmpeg())
    GTEST_SKIP() << "ffmpeg not on PATH";
  const std::string name = material().file("no frames.flac");
  ASSERT_TRUE(encode(material().file("s16.wav"), "-c:a flac", name));
  std::string bytes = readFile(name);
  bytes.resize(bytes.find(std::string("\xFF\xF8\x59", 3)));  // the header announcing 5 s, no frame
  writeFile(name, bytes);
  TAvSource source(name);
  std::string first, second;
  try {
    readall(source);
  } catch (const EDecodeError& e) {
    first = e.what();
  }
  EXPECT_NE(first.find("ends early"), std::string::npos) << first;
  ASSERT_NO_THROW(source.rewind());
  try {
    readall(source);
  } catch (const EDecodeError& e) {
    second = e.what();
  }
  EXPECT_EQ(first, second);
}

TEST(AvSource, GarbageAndEmptyFilesAreClearErrors) {
  TempDir dir;
  struct GarbageCase {
    const char* name;
    std::string bytes;
  };
  const GarbageCase cases[] = {
      {"empty.flac", ""},
      {"zeros.flac", std::string(5000, '\0')},
      {"text.ape", "this is not audio at all\n"},
      {"header only.flac", std::string("fLaC\x80\x00\x00\x22", 8) + std::string(34, '\0')},
      {"wv magic only.wv", "wvpk"},
  };
  for (const GarbageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file(c.name);
    writeFile(name, c.bytes);
    try {
      TAvSource source(name);
      readall(source);
      // Whatever opens must also end: a second pass too.
      source.rewind();
      readall(source);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
  // The fuzzer's seeds: small real files, which decode, and inputs it once
  // found troublesome (a WavPack APE tag item claiming 1.6 GB), which end
  // in a clear result.
  for (const auto& entry : std::filesystem::directory_iterator(CLIPSCOPE_SOURCE_DIR "/fuzz/avdecode/corpus")) {
    SCOPED_TRACE(entry.path().string());
    const bool seed = entry.path().filename().string().rfind("huge-", 0) != 0;
    try {
      TAvSource source(entry.path().string());
      EXPECT_GT(readall(source).size(), 0u);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(seed) << e.what();
    }
  }
  EXPECT_THROW(TAvSource(dir.file("missing.flac")), EFileError);
  EXPECT_THROW(TAvSource(dir.path()), EFileError);
}
