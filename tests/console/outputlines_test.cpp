// Cutting child output into console lines, on byte sequences.
#include "audio/decompress.h"
#include "audio/outputlines.h"
#include "recordingconsole.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::RecordingConsole;

namespace {

// Feeds `bytes` in reads of at most `chunk` bytes, as the runner does, and
// drops the unfinished rest at the end. Returns the lines posted.
std::vector<std::string> split(const std::string& bytes, std::size_t chunk = 2048,
                               TOutputLines* keep = nullptr) {
  RecordingConsole console;
  TOutputLines local;
  // With keep given, the waiting bytes and the remembered last line outlive this call, so the
  // caller can look at them; otherwise each call starts with a fresh buffer.
  TOutputLines& lines = keep ? *keep : local;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The buffer's free room limits the read as well as the chunk does. Were there no room left, n
    // would be 0 and the loop would never end, so take has to leave some after every read.
    const std::size_t n = std::min({chunk, bytes.size() - pos, static_cast<std::size_t>(lines.freecount())});
    std::copy_n(bytes.data() + pos, n, lines.freespace());
    lines.take(static_cast<int32_t>(n), console);
    // What take leaves waiting never exceeds 255 bytes, since anything longer is posted in pieces
    // of 255.
    EXPECT_LE(lines.count(), 255) << "after a read at " << pos;
    pos += n;
  }
  // A caller that passes keep still wants to see the unfinished rest, so it is dropped only from
  // the local buffer.
  if (!keep)
    lines.dropunfinished();
  return console.lines;
}

using Lines = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string bytes;
  Lines expected;
};

std::vector<SplitCase> splitcases() {
  // 255 + 255 + 90 = 600 bytes. Each piece has its own letter, so a cut in the wrong place shows
  // up in the comparison.
  const std::string a600 = std::string(255, 'a') + std::string(255, 'b') + std::string(90, 'c');
  // The NUL is added as a char because a string built from a literal stops at the first NUL. In
  // the case with the 90-byte tail, the two pieces posted in between do not replace the remembered
  // line of 90 c's, so the tail still counts as a repeat and is left out.
  return {
      {"CR LF gives no empty line", "a\r\nb\n", {"a", "b"}},
      {"a repeated line shows once, again after another", "x\rx\rx\ny\nx\n", {"x", "y", "x"}},
      {"any byte below 32 ends a line", std::string("t1\tt2") + '\0' + "t3\x1f" + "t4\x1b", {"t1", "t2", "t3", "t4"}},
      {"DEL and UTF-8 bytes belong to the line", "\x7f\xc3\xa9z\n", {"\x7f\xc3\xa9z"}},
      {"600 bytes then LF: two pieces and 90 bytes", a600 + "\n",
       {std::string(255, 'a'), std::string(255, 'b'), std::string(90, 'c')}},
      {"the 90-byte tail equal to the last whole line is not shown",
       std::string(90, 'c') + "\n" + a600 + "\n",
       {std::string(90, 'c'), std::string(255, 'a'), std::string(255, 'b')}},
      {"a piece is shown even when equal to the last line",
       std::string(255, 'a') + "\n" + std::string(255, 'a') + "a\n", {std::string(255, 'a'), std::string(255, 'a'), "a"}},
      {"a line end at byte 255 makes a whole line", std::string(255, 'd') + "\n", {std::string(255, 'd')}},
      {"output ending without a line end drops the rest", "done\npartial", {"done"}},
      {"nothing but line ends", "\r\n\r\n\n", {}},
  };
}

TEST(ExtractLine, SplitsByteSequences) {
  for (const SplitCase& c : splitcases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.bytes), c.expected);
    // How the reads happen to cut the output must not matter.
    EXPECT_EQ(split(c.bytes, 1), c.expected);
    // 255 is 36 * 7 + 3, so the cut after 255 bytes falls inside a read here, whereas with reads
    // of 1 it falls exactly at the end of one.
    EXPECT_EQ(split(c.bytes, 7), c.expected);
  }
}

TEST(ExtractLine, LongOutputKeepsRoomForTheNextRead) {
  // 20000 bytes of 300-byte lines, fed in the largest reads the buffer allows.
  std::string bytes;
  // The number at the end keeps the rests apart. With equal lines, a rest that repeats the
  // previous one would be left out and the lines would no longer come in pairs.
  for (int i = 0; bytes.size() < 20000; ++i)
    bytes += std::string(300, 'x') + std::to_string(i) + "\r";
  const Lines lines = split(bytes);
  EXPECT_EQ(lines, split(bytes, 3));
  // Stops the test here, because the checks below index into the list.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.size() % 2, 0u);  // each line comes as a piece and a rest
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  // 300 - 255 leaves 45 x's, followed by the number of the first line.
  EXPECT_EQ(lines[1], std::string(45, 'x') + "0");
}

TEST(ExtractLine, PartialLineWaitsForItsEnd) {
  TOutputLines lines;
  // Passing the buffer in keeps "cd" waiting: it has no line end yet, so only "ab" is posted and
  // remembered.
  EXPECT_TRUE(split("ab\ncd", 2048, &lines) == Lines{"ab"});
  EXPECT_EQ(lines.count(), 2);
  EXPECT_EQ(lines.last(), "ab");
  // Clears both the waiting bytes and the remembered line.
  lines.reset();
  EXPECT_EQ(lines.count(), 0);
  EXPECT_EQ(lines.last(), "");
}

TEST(CompressedAudio, RecognisesFlacAndApeInAnyCase) {
  // Only the end of the name decides, and it needs its dot: a .flac in a folder name or before
  // another extension does not count. None of these files is created here, so the answer comes
  // from the text alone.
  struct Case {
    const char* name;
    bool compressed;
  } cases[] = {
      {"song.flac", true},        {"song.FLAC", true},      {"song.Ape", true},
      {"/a/b/c.aPe", true},       {"concat:x.flac", true},  {"song.flac.wav", false},
      {"song.wav.bak", false},    {"song.wav", false},      {"dir.flac/song", false},
      {"flac", false},            {"", false},              {"song.flacc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(iscompressedaudio(c.name), c.compressed) << c.name;
}

TEST(SearchPath, FindsTheFirstRunnableFile) {
  testsupport::TempDir dir;
  namespace fs = std::filesystem;
  for (const char* sub : {"run", "plain", "isdir", "run2"})
    fs::create_directory(dir.file(sub));
  testsupport::writeFile(dir.file("run/ffmpeg"), "#!/bin/sh\n");
  testsupport::writeFile(dir.file("run2/ffmpeg"), "#!/bin/sh\n");
  testsupport::writeFile(dir.file("plain/ffmpeg"), "not runnable");
  ::chmod(dir.file("run/ffmpeg").c_str(), 0755);
  ::chmod(dir.file("run2/ffmpeg").c_str(), 0755);
  ::chmod(dir.file("plain/ffmpeg").c_str(), 0644);
  // A folder normally has its execute bits set, so a test of the permission alone would take this
  // one for a program.
  fs::create_directory(dir.file("isdir/ffmpeg"));

  const std::string run = dir.file("run"), run2 = dir.file("run2");
  const std::string plain = dir.file("plain"), isdir = dir.file("isdir");
  // A null pointer is what getenv gives when PATH is not set.
  EXPECT_EQ(searchpath("ffmpeg", nullptr), "");
  EXPECT_EQ(searchpath("ffmpeg", ""), "");
  EXPECT_EQ(searchpath("ffmpeg", (plain + ":" + isdir).c_str()), "");
  // The file without execute permission and the folder are passed over, and of the two runnable
  // files the earlier one wins.
  EXPECT_EQ(searchpath("ffmpeg", (plain + ":" + isdir + ":" + run + ":" + run2).c_str()), run + "/ffmpeg");
  // The slash at the end of the entry is not doubled in the result.
  EXPECT_EQ(searchpath("ffmpeg", (run2 + "/::" + run).c_str()), run2 + "/ffmpeg");

  // The current folder counts only when it is named.
  const fs::path cwd = fs::current_path();
  // A runnable ffmpeg now lies in the current folder, so an empty entry read as that folder would
  // find it and fail the checks.
  fs::current_path(run);
  EXPECT_EQ(searchpath("ffmpeg", ":"), "");
  EXPECT_EQ(searchpath("ffmpeg", "::"), "");
  EXPECT_EQ(searchpath("ffmpeg", "."), "./ffmpeg");
  // The current folder belongs to the whole process, so it is put back before the temporary folder
  // goes and other tests run.
  fs::current_path(cwd);
}

} // namespace
