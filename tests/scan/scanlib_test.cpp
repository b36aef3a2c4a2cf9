// The scanner's pieces without the program around them: which files a scan
// covers, the flat-top runs, the verdict rule, the CSV and table texts, the
// progress line, and the worker pool's order and stop, with and without a
// cache.
#include "analysis/counting/clippingrun.h"
#include "audio/readfile.h"
#include "cli/scancache.h"
#include "cli/scanoutput.h"
#include "cli/scanpaths.h"
#include "cli/scanprogress.h"
#include "cli/scanrunner.h"
#include "analysis/counting/scanverdict.h"
#include "cli/failon.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include "cli/scansummary.h"
#include "cli/termtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> paths(const std::vector<TScanItem>& items) {
  std::vector<std::string> out;
  for (const TScanItem& item : items)
    out.push_back(item.path + (item.error.empty() ? "" : " (error)"));
  return out;
}

TEST(CollectScanFiles, FoldersGiveTheirAudioFilesSortedByPath) {
  TempDir dir;
  const std::string root = dir.path();
  fs::create_directories(root + "/lib/Disc 2/deeper");
  fs::create_directories(root + "/lib/folder.wav");  // a folder, whatever its name
  for (const char* name : {"lib/b.WAV", "lib/a.flac", "lib/C.Ape", "lib/notes.txt", "lib/wav", "lib/x.wav.bak",
                           "lib/Disc 2/01.wAv", "lib/Disc 2/deeper/02.FLAC", "lib/folder.wav/in.wav"})
    writeFile(root + "/" + name, "");
  fs::create_symlink(root + "/missing", root + "/lib/gone.wav");   // dangling: taken, fails when read
  fs::create_directory_symlink(root + "/lib", root + "/lib/Disc 2/loop");  // not followed
  ASSERT_EQ(::mkfifo((root + "/lib/pipe.wav").c_str(), 0600), 0);

  const std::string lib = root + "/lib";
  EXPECT_EQ(paths(collectscanfiles({lib}, false)),
            (std::vector<std::string>{lib + "/C.Ape", lib + "/a.flac", lib + "/b.WAV", lib + "/gone.wav",
                                      lib + "/pipe.wav"}));
  EXPECT_EQ(paths(collectscanfiles({lib + "/"}, true)),
            (std::vector<std::string>{lib + "/C.Ape", lib + "/Disc 2/01.wAv", lib + "/Disc 2/deeper/02.FLAC",
                                      lib + "/a.flac", lib + "/b.WAV", lib + "/folder.wav/in.wav",
                                      lib + "/gone.wav", lib + "/pipe.wav"}));
  // Named files are taken whatever their names, merged into the order, and
  // a path named twice is scanned once.
  EXPECT_EQ(paths(collectscanfiles({lib + "/notes.txt", lib + "/Disc 2", lib + "/b.WAV", "nowhere.wav"}, false)),
            (std::vector<std::string>{lib + "/Disc 2/01.wAv", lib + "/b.WAV", lib + "/notes.txt", "nowhere.wav"}));
}

// Links to folders are named when passed over and followed on request, a
// link back up ending; a hard link in another folder is that folder's copy,
// one in the same folder a second name of one file.
TEST(CollectScanFiles, LinksToFoldersAndHardLinkedCopies) {
  TempDir dir;
  const std::string lib = dir.file("lib");
  fs::create_directories(lib + "/Record");
  fs::create_directories(lib + "/Best of");
  fs::create_directories(dir.file("elsewhere/Live"));
  writeFile(lib + "/Record/01.flac", "");
  writeFile(dir.file("elsewhere/Live/01.wav"), "");
  fs::create_hard_link(lib + "/Record/01.flac", lib + "/Best of/07.flac");
  fs::create_hard_link(lib + "/Record/01.flac", lib + "/Record/01 again.flac");
  fs::create_directory_symlink(dir.file("elsewhere/Live"), lib + "/Live");
  fs::create_directory_symlink(lib, lib + "/Record/up");
  TListing passing;
  passing.recursive = true;
  EXPECT_EQ(paths(collectscanfiles({lib}, passing)),
            (std::vector<std::string>{lib + "/Best of/07.flac", lib + "/Record/01 again.flac"}));
  EXPECT_EQ(passing.passedlinks, (std::vector<std::string>{lib + "/Live", lib + "/Record/up"}));
  TListing following;
  following.recursive = true;
  following.followlinks = true;
  EXPECT_EQ(paths(collectscanfiles({lib}, following)),
            (std::vector<std::string>{lib + "/Best of/07.flac", lib + "/Live/01.wav", lib + "/Record/01 again.flac"}));
  EXPECT_TRUE(following.passedlinks.empty());
}

TEST(CollectScanFiles, AFolderThatCannotBeListedIsAnErrorItem) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root lists every folder";
  TempDir dir;
  const std::string locked = dir.file("locked");
  fs::create_directory(locked);
  writeFile(locked + "/a.wav", "");
  ::chmod(locked.c_str(), 0);
  const std::vector<TScanItem> items = collectscanfiles({dir.path()}, true);
  ::chmod(locked.c_str(), 0700);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, locked);
  EXPECT_NE(items[0].error.find("Unable to read folder"), std::string::npos) << items[0].error;
}

TEST(AudioName, ExtensionsInAnyCase) {
  for (const char* yes : {"a.wav", "A.WAV", "x/y.Flac", "b.aPe", ".wav"})
    EXPECT_TRUE(isaudioname(yes)) << yes;
  for (const char* no : {"a.mp3", "wav", "a.wav/b", "a.wave", "a.wav.part", "dir.flac/x"})
    EXPECT_FALSE(isaudioname(no)) << no;
}

int64_t longestrun(const std::vector<std::pair<int16_t, int16_t>>& frames, int32_t clipmin, int32_t clipmax,
                   std::size_t chunk = 0) {
  const std::string bytes = testsupport::frames(frames);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  TClippingRuns runs(TClippingLevels{clipmin, clipmax});
  // Fed in pieces, a run goes on across the cut.
  const std::size_t step = chunk ? chunk * 4 : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += step)
    runs.add(p + at, std::min(step, bytes.size() - at));
  return runs.longest();
}

TEST(ClippingRuns, EqualSamplesOfOneChannelAtOrBeyondALevel) {
  const int32_t lo = -30000 + 32768, hi = 30000 + 32768;  // slots of -30000 and +30000
  struct Case {
    const char* what;
    std::vector<std::pair<int16_t, int16_t>> frames;
    int32_t clipmin, clipmax;
    int64_t longest;
  };
  std::vector<Case> cases = {
      {"no level: nothing counts", {{32767, 0}, {32767, 0}, {32767, 0}}, -1, -1, 0},
      {"a run exactly at the level", {{0, 0}, {30000, 0}, {30000, 0}, {30000, 0}, {0, 0}}, lo, hi, 3},
      {"beyond the level", {{-32768, 0}, {-32768, 0}, {-32768, 0}, {-32768, 0}}, lo, hi, 4},
      {"just inside the level breaks nothing", {{29999, 0}, {29999, 0}, {29999, 0}}, lo, hi, 0},
      {"channels are separate", {{31000, 31000}, {31000, 0}, {0, 31000}, {31000, 31000}}, lo, hi, 2},
      {"a different value starts a new run", {{31000, 0}, {31000, 0}, {31001, 0}, {31001, 0}, {31001, 0}}, lo, hi, 3},
      {"a sample inside ends the run", {{31000, 0}, {31000, 0}, {0, 0}, {31000, 0}, {31000, 0}}, lo, hi, 2},
      {"only the positive level", {{-32768, 0}, {-32768, 0}, {32767, 0}}, -1, hi, 1},
      {"level slot 0 and 65535", {{-32768, 32767}, {-32768, 32767}, {-32767, 32766}}, 0, 65535, 2},
  };
  // Long enough for the 64-frame stretches that are tested as a whole.
  std::vector<std::pair<int16_t, int16_t>> across(300, {100, -100});
  for (int i = 58; i < 70; ++i)
    across[i].first = 31000;  // 12, over the boundary at frame 64
  for (int i = 125; i < 132; ++i)
    across[i].second = -31000;  // 7, over the boundary at frame 128
  std::vector<std::pair<int16_t, int16_t>> apart(300, {100, -100});
  apart[63].first = apart[128].first = 31000;  // a stretch with no clipping sample between
  cases.push_back({"runs across stretches", across, lo, hi, 12});
  cases.push_back({"a clean stretch ends a run", apart, lo, hi, 1});
  cases.push_back({"every value but 0 clips", across, 32767, 32769, 230});  // frames 70 to 299 at 100
  for (const Case& c : cases) {
    EXPECT_EQ(longestrun(c.frames, c.clipmin, c.clipmax), c.longest) << c.what;
    EXPECT_EQ(longestrun(c.frames, c.clipmin, c.clipmax, 1), c.longest) << c.what << ", frame by frame";
  }
}

TEST(ClippingRuns, FromTheFirstCountedFrameToTheEndOfTheDataChunk) {
  TempDir dir;
  const std::string name = dir.file("runs.wav");
  // Five equal frames at the start, three near the end, then a LIST chunk
  // whose bytes would make a longer run if they were read as samples.
  std::vector<std::pair<int16_t, int16_t>> f(5, {31000, 31000});
  f.resize(100, {10, 10});
  f[90] = f[91] = f[92] = {-31000, 5};
  const std::string tag(64, '\x7f');
  writeFile(name, riffWave(chunk("fmt ", fmtBody()) + chunk("data", frames(f)) + chunk("LIST", tag)));
  TNoProgress none;
  const int32_t lo = -30000 + 32768, hi = 30000 + 32768;
  EXPECT_EQ(longestclippingrun(name, 0, lo, hi, none), 5);
  EXPECT_EQ(longestclippingrun(name, 5, lo, hi, none), 3);
  EXPECT_EQ(longestclippingrun(name, 0, -1, -1, none), 0);
  EXPECT_THROW(longestclippingrun(dir.file("gone.wav"), 0, lo, hi, none), EFileError);
}

TEST(FailOn, KindsAndTheAnswersTheyName) {
  auto kinds = [](const std::string& text) {
    unsigned k = 0;
    EXPECT_EQ(parsefailkinds(text, k), "") << text;
    return k;
  };
  const unsigned clipped = kinds("clipped"), suspect = kinds("suspect"), limited = kinds("limited"),
                 lossy = kinds("lossy"), upsampled = kinds("upsampled");
  EXPECT_EQ(kinds("clipped,suspect,limited,lossy,upsampled"), clipped | suspect | limited | lossy | upsampled);
  EXPECT_EQ(failondefault(), clipped | suspect);
  EXPECT_EQ(failkindnames(), "clipped, suspect, limited, lossy, upsampled");
  unsigned unchanged = limited;
  for (const char* wrong : {"", "clipped,", "clip", "limited,Lossy", "error"})
    EXPECT_NE(parsefailkinds(wrong, unchanged), "") << wrong;
  EXPECT_EQ(unchanged, limited);
  TScanResult isclipped, islimited, islossy, isupsampled, failed;
  for (TScanResult* r : {&isclipped, &islimited, &islossy, &isupsampled})
    r->ok = true;
  isclipped.verdict = TVerdict::clipped;
  islimited.limiting = TLimiting{0.9, true};
  islossy.origin = TOrigin{};
  islossy.origin->origin = TOriginAnswer::lossy;
  isupsampled.origin = TOrigin{};
  isupsampled.origin->upsampledfromhz = 44100;
  failed.verdict = TVerdict::clipped;  // not analysed: never counts
  struct Case {
    const TScanResult* r;
    unsigned kinds;
    bool fails;
  };
  const std::vector<Case> cases = {
      {&isclipped, failondefault(), true}, {&islimited, failondefault(), false}, {&islimited, limited, true},
      {&islossy, lossy, true},             {&islossy, upsampled, false},         {&isupsampled, upsampled, true},
      {&isclipped, limited, false},        {&failed, clipped, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(failsby(*cases[i].r, cases[i].kinds), cases[i].fails) << i;
}

TEST(Csv, FieldsQuotedAsRfc4180) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.wav", "plain.wav"},
      {"a, b.wav", "\"a, b.wav\""},
      {"say \"hi\".wav", "\"say \"\"hi\"\".wav\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"caf\xe9 'x'.wav", "caf\xe9 'x'.wav"},  // bytes kept, no quoting needed
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(csvfield(in), out) << in;
}

TEST(Table, DurationAndWidths) {
  EXPECT_EQ(durationtext(0, 44100), "0:00.00");
  EXPECT_EQ(durationtext(441, 44100), "0:00.01");
  EXPECT_EQ(durationtext(74LL * 60 * 44100, 44100), "74:00.00");
  EXPECT_EQ(durationtext(44100LL * 3599 + 44100 - 1, 44100), "60:00.00");  // 3599.99998 s rounds up
  EXPECT_EQ(durationtext(100, 0), "-");
  EXPECT_EQ(displaywidth("caf\xc3\xa9"), 4u);
  EXPECT_EQ(displaywidth("caf\xe9"), 4u);  // an invalid byte shows as one character
  EXPECT_EQ(printable("a\tb\nc"), "a?b?c");
  EXPECT_EQ(tablelayout({"ab", "caf\xc3\xa9 noir.wav"}).filewidth, 13u);
  EXPECT_EQ(tablelayout({"ab"}).filewidth, 4u);  // never narrower than "File"
}

// A terminal's columns: wide characters (CJK, most emoji) take two,
// combining marks none; a name is shortened in its middle, never inside a
// character, and every row of a terminal's table fits its width with the
// verdict kept.
TEST(Table, FitsTheTerminal) {
  struct Case {
    const char* text;
    std::size_t columns;
  };
  for (const Case c : {Case{"abc", 3}, Case{"\xe6\x97\xa5\xe6\x9c\xac", 4} /* 日本 */, Case{"\xf0\x9f\x8e\xb5", 2} /* 🎵 */,
                       Case{"e\xcc\x81", 1} /* e and a combining acute */, Case{"\xe2\x80\x8b", 0} /* zero width space */})
    EXPECT_EQ(displaywidth(c.text), c.columns) << c.text;

  EXPECT_EQ(shortenmiddle("Music/Rips/Disc 1/03 Broken.wav", 40), "Music/Rips/Disc 1/03 Broken.wav");
  EXPECT_EQ(shortenmiddle("Music/Rips/Disc 1/03 Broken.wav", 20), "Music/Rip\u2026Broken.wav");
  // A wide character that would straddle the limit stays out whole.
  EXPECT_EQ(shortenmiddle("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/abcdef", 8), "\xe6\x97\xa5\u2026bcdef");
  EXPECT_EQ(cutto("\xe6\x97\xa5\xe6\x9c\xac", 3), "\xe6\x97\xa5");

  TScanResult r;
  r.ok = true;
  r.file = "Music/Some Very Long Artist Name - A Longer Album Title/Disc 1/01 \xe6\xa1\x9c\xe3\x81\xae\xe6\xad\x8c.wav";
  r.samplerate = 48000;
  r.channels = 1;
  r.bits = 24;
  r.verdict = TVerdict::clipped;
  const TScanResult failed = [] {
    TScanResult f;
    f.file = "Music/x.wav";
    f.error = "cut short: 1.70 s of 60.00 s present";
    return f;
  }();
  for (const std::size_t width : {std::size_t{80}, std::size_t{120}, std::size_t{200}}) {
    SCOPED_TRACE(width);
    const TTableLayout layout = tablelayout({r.file, failed.file}, TScanOptions{}, width);
    for (const std::string& line : {tableheader(layout), tablerow(r, layout), tablerow(failed, layout)})
      EXPECT_LE(displaywidth(line), width) << line;
    const std::string row = tablerow(r, layout);
    EXPECT_NE(row.find("clipped"), std::string::npos) << row;
    EXPECT_NE(row.find(".wav"), std::string::npos) << row;  // the name's end is kept
    if (width == 200) {
      EXPECT_NE(row.find("  (24-bit mono, 48 kHz)"), std::string::npos) << row;
      EXPECT_EQ(row.find("\u2026"), std::string::npos) << row;
    }
  }
  // Anywhere else nothing is cut.
  EXPECT_EQ(tablerow(r, tablelayout({r.file})).find("\u2026"), std::string::npos);
}

TEST(Table, TheClosingLineCountsVerdictsAndKinds) {
  TScanOptions options;
  options.dynamics = true;
  TScanTally tally;
  auto file = [](TVerdict v, bool limited) {
    TScanResult r;
    r.ok = true;
    r.verdict = v;
    r.limiting = TLimiting{};
    r.limiting->limited = limited;
    return r;
  };
  tally.add(file(TVerdict::clean, false));
  tally.add(file(TVerdict::clean, true));
  tally.add(file(TVerdict::clipped, true));
  tally.add(TScanResult{});  // not analysed
  EXPECT_EQ(summaryline(tally, options, 3.44), "clipscope-scan: 4 files: 2 clean, 1 clipped, 1 not analysed; 2 limited; 3.4 s\n");
  TScanTally one;
  one.add(file(TVerdict::suspect, false));
  EXPECT_EQ(summaryline(one, TScanOptions{}, 0.0), "clipscope-scan: 1 file: 1 suspect; 0.0 s\n");
}

TEST(ProgressLine, Texts) {
  TScanSnapshot s;
  s.done = 3;
  s.total = 12;
  s.current = "music/song.wav";
  s.fraction = 0.456f;
  s.running = 2;
  s.secondsleft = 130.4;
  EXPECT_EQ(progressline(s, 80), "[3/12 done] music/song.wav 46% (+1 running), 2:10 left");
  // Too narrow: the name loses its front, the line never reaches the last column.
  EXPECT_EQ(progressline(s, 52), "[3/12 done] ...song.wav 46% (+1 running), 2:10 left");
  EXPECT_LT(displaywidth(progressline(s, 51)), 51u);
  EXPECT_LT(displaywidth(progressline(s, 20)), 20u);
  s.running = 1;
  s.secondsleft = -1;
  s.current = "caf\xc3\xa9\n.wav";
  EXPECT_EQ(progressline(s, 80), "[3/12 done] caf\xc3\xa9?.wav 46%");
  s.running = 0;
  s.current.clear();
  EXPECT_EQ(progressline(s, 80), "[3/12 done] ");

  EXPECT_EQ(timelefttext(0.4), "0 s");
  EXPECT_EQ(timelefttext(59.4), "59 s");
  EXPECT_EQ(timelefttext(61), "1:01");
  EXPECT_EQ(timelefttext(3723), "1:02:03");
  EXPECT_EQ(estimatesecondsleft(0.5, 0.5), -1);  // too early to tell
  EXPECT_EQ(estimatesecondsleft(10, 0.005), -1);
  EXPECT_DOUBLE_EQ(estimatesecondsleft(10, 0.25), 30);
  EXPECT_EQ(estimatesecondsleft(10, 1), 0);
}

// Records what the pool hands over.
class Recorder : public TScanObserver {
public:
  bool result(std::size_t index, const TScanResult& r) override {
    indexes.push_back(index);
    files.push_back(r.file);
    ok.push_back(r.ok);
    return stopafter == 0 || indexes.size() < stopafter;
  }
  std::vector<std::size_t> indexes;
  std::vector<std::string> files;
  std::vector<bool> ok;
  std::size_t stopafter = 0;  // 0: never stop
};

TEST(RunScan, ResultsInListOrderWhateverFinishesFirst) {
  TempDir dir;
  // A long file first and short ones after it: with four workers the short
  // ones finish first.
  std::vector<TScanItem> items;
  std::vector<std::pair<int16_t, int16_t>> big(2000000, {1000, -1000});
  writeFile(dir.file("00.wav"), cdWavFrames(big));
  items.push_back({dir.file("00.wav"), ""});
  for (int i = 1; i < 12; ++i) {
    const std::string name = dir.file((i < 10 ? "0" : "") + std::to_string(i) + ".wav");
    writeFile(name, cdWavFrames({{static_cast<int16_t>(i), 1}}));
    items.push_back({name, ""});
  }
  items.push_back({dir.file("folder"), "Unable to read folder"});
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < items.size(); ++i)
    expected.push_back(i);
  for (int jobs : {1, 4, 64}) {
    std::atomic<bool> stop{false};
    Recorder r;
    EXPECT_TRUE(runscan(items, TScanOptions{}, jobs, stop, r));
    EXPECT_EQ(r.indexes, expected) << jobs << " jobs";
    ASSERT_EQ(r.files.size(), items.size());
    EXPECT_EQ(r.files.back(), dir.file("folder"));
    EXPECT_FALSE(r.ok.back());
    EXPECT_TRUE(r.ok.front());
  }
}

// Makes each result's text on the thread that analysed it, and checks that
// the text comes back with its own result.
class Preparer : public TScanObserver {
public:
  TScanTexts prepare(const TScanResult& r) const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    return {r.file};
  }
  bool result(std::size_t, const TScanResult&) override {
    ADD_FAILURE() << "handed over without its texts";
    return false;
  }
  bool prepared(std::size_t index, const TScanResult& r, TScanTexts& texts) override {
    EXPECT_EQ(texts, TScanTexts{r.file}) << index;
    indexes.push_back(index);
    return true;
  }
  std::vector<std::size_t> indexes;
  std::set<std::thread::id> threads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> threads_;
};

TEST(RunScan, TextsMadeOnTheWorkersComeBackWithTheirOwnResults) {
  TempDir dir;
  // A long file first: the other workers make the short files' texts
  // meanwhile.
  std::vector<TScanItem> items;
  writeFile(dir.file("00.wav"), cdWavFrames(std::vector<std::pair<int16_t, int16_t>>(2000000, {1000, -1000})));
  items.push_back({dir.file("00.wav"), ""});
  for (int i = 1; i < 40; ++i) {
    const std::string name = dir.file(std::to_string(100 + i) + ".wav");
    writeFile(name, cdWavFrames({{static_cast<int16_t>(i), 1}}));
    items.push_back({name, ""});
  }
  items.push_back({dir.file("folder"), "Unable to read folder"});
  std::atomic<bool> stop{false};
  Preparer p;
  EXPECT_TRUE(runscan(items, TScanOptions{}, 4, stop, p));
  ASSERT_EQ(p.indexes.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(p.indexes[i], i);
  const std::set<std::thread::id> threads = p.threads();
  EXPECT_GT(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "made on the calling thread";
}

// Every row as the JSON writer prints it, in the order handed over.
class RowRecorder : public TScanObserver {
public:
  explicit RowRecorder(const TScanOptions& options) : options_(options) {}
  bool result(std::size_t, const TScanResult& r) override {
    rows.push_back(jsonline(r, options_));
    return true;
  }
  std::vector<std::string> rows;

private:
  const TScanOptions& options_;
};

// Compressed files on several workers at once: each worker loads the
// decoder the first time it meets one, each decoder runs FFmpeg's threads
// of its own, and the loudness meter runs beside the counting. Every row
// must be the one a single worker prints (the thread tests run this under
// ThreadSanitizer).
TEST(RunScan, DecodedFilesOnSeveralWorkersGiveTheRowsOfOne) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // Ten seconds of a sine driven past full scale in its second half: flat
  // tops at both ends, so the runs and the areas take their own pass.
  std::vector<std::pair<int16_t, int16_t>> frames(441000);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double gain = i < frames.size() / 2 ? 20000.0 : 45000.0;
    const double v = std::clamp(gain * std::sin(static_cast<double>(i) * 0.0627), -32768.0, 32767.0);
    frames[i] = {static_cast<int16_t>(v), static_cast<int16_t>(-v)};
  }
  const std::string wav = dir.file("source.wav");
  writeFile(wav, cdWavFrames(frames));
  std::vector<TScanItem> items;
  for (const char* name : {"a.flac", "b.wv", "c.flac", "d.wv"}) {
    const std::string file = dir.file(name);
    // The second FLAC in 24 bits: the decoder's other sample format.
    const std::string format = std::string(name) == "c.flac" ? " -sample_fmt s32" : "";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + wav + "'" + format + " '" + file + "'").c_str()), 0)
        << name;
    items.push_back({file, ""});
  }
  TScanOptions options;
  options.loudness = true;
  std::atomic<bool> stop{false};
  RowRecorder one(options);
  ASSERT_TRUE(runscan(items, options, 1, stop, one));
  ASSERT_EQ(one.rows.size(), items.size());
  for (const std::string& row : one.rows)
    EXPECT_NE(row.find("\"ok\": true"), std::string::npos) << row;
  RowRecorder several(options);
  ASSERT_TRUE(runscan(items, options, 4, stop, several));
  EXPECT_EQ(several.rows, one.rows);
}

// One bar per file over all its passes: the spectrum's pass starts where
// the counting's share ends, never at 0 again.
TEST(RunScan, ProgressOfAFileNeverGoesBack) {
  TempDir dir;
  std::vector<std::pair<int16_t, int16_t>> long_(3000000, {1000, -1000});
  writeFile(dir.file("long.wav"), cdWavFrames(long_));
  class Watcher : public Recorder {
  public:
    void progress(const TScanSnapshot& s) override {
      if (s.running > 0)
        seen.push_back(s.fraction);
    }
    std::vector<float> seen;
  };
  TScanOptions options;
  options.spectrum = true;
  // Every run must go forward only; how many snapshots a run gets depends on
  // how often a loaded machine wakes the polling thread, so a run that got
  // too few to show the spectrum's half is repeated rather than failed.
  bool seenenough = false;
  for (int attempt = 0; attempt < 20 && !seenenough; ++attempt) {
    std::atomic<bool> stop{false};
    Watcher w;
    ASSERT_TRUE(runscan({{dir.file("long.wav"), ""}}, options, 1, stop, w, std::chrono::milliseconds(1)));
    EXPECT_TRUE(std::is_sorted(w.seen.begin(), w.seen.end())) << "attempt " << attempt;
    seenenough = w.seen.size() > 3 && w.seen.back() > 0.5f;  // the spectrum's half was reached
  }
  EXPECT_TRUE(seenenough) << "no run of 20 gave more than 3 snapshots reaching the spectrum's half";
}

TEST(RunScan, StopsWhenTheObserverOrTheFlagSaysSo) {
  TempDir dir;
  std::vector<TScanItem> items;
  for (int i = 0; i < 8; ++i) {
    items.push_back({dir.file(std::to_string(i) + ".wav"), ""});
    writeFile(items.back().path, cdWavFrames({{1, 1}}));
  }
  std::atomic<bool> stop{false};
  Recorder r;
  r.stopafter = 3;
  EXPECT_FALSE(runscan(items, TScanOptions{}, 2, stop, r));
  EXPECT_EQ(r.indexes, (std::vector<std::size_t>{0, 1, 2}));

  std::atomic<bool> stopped{true};
  Recorder none;
  EXPECT_FALSE(runscan(items, TScanOptions{}, 2, stopped, none));
  EXPECT_TRUE(none.indexes.empty());

  std::atomic<bool> unused{false};
  Recorder empty;
  EXPECT_TRUE(runscan({}, TScanOptions{}, 4, unused, empty));
  EXPECT_TRUE(empty.indexes.empty());
}

// With a cache the hits at the head of the list are handed over before any
// worker starts, a batch at a time; the rows and their order must be those
// of a scan without it, wherever the first file to read falls, and a stop
// must hold there too.
TEST(RunScan, WithACacheTheRowsOfAScanWithoutOne) {
  TempDir dir;
  std::vector<TScanItem> items{{dir.file("listed"), "Unable to read folder"}};
  for (int i = 0; i < 300; ++i) {
    items.push_back({dir.file(std::to_string(i) + ".wav"), ""});
    writeFile(items.back().path, cdWavFrames({{static_cast<int16_t>(i), static_cast<int16_t>(-i)}}));
  }
  items.insert(items.begin() + 3, {dir.file("gone.wav"), ""});
  class Rows : public Recorder {
  public:
    bool result(std::size_t index, const TScanResult& r) override {
      rows.push_back(jsonline(r));
      return Recorder::result(index, r);
    }
    std::vector<std::string> rows;
  };
  std::atomic<bool> stop{false};
  Rows fresh;
  ASSERT_TRUE(runscan(items, TScanOptions{}, 2, stop, fresh));
  TScanCache cache(dir.file("cache.db"));
  // Empty, then full; then with new files first, in the middle of a batch
  // and at the end.
  for (const std::size_t changed : {SIZE_MAX, SIZE_MAX, std::size_t{1}, std::size_t{45}, items.size() - 1}) {
    if (changed != SIZE_MAX) {
      writeFile(items[changed].path, cdWavFrames({{7, 7}, {static_cast<int16_t>(changed), 0}}));
      fresh = Rows();
      ASSERT_TRUE(runscan(items, TScanOptions{}, 2, stop, fresh));
    }
    Rows cached;
    ASSERT_TRUE(runscan(items, TScanOptions{}, 2, stop, cached, std::chrono::milliseconds(200), &cache));
    EXPECT_EQ(cached.rows, fresh.rows) << changed;
    EXPECT_EQ(cached.indexes, fresh.indexes) << changed;
  }
  Rows stopping;
  stopping.stopafter = 100;
  EXPECT_FALSE(runscan(items, TScanOptions{}, 2, stop, stopping, std::chrono::milliseconds(200), &cache));
  EXPECT_EQ(stopping.rows, std::vector<std::string>(fresh.rows.begin(), fresh.rows.begin() + 100));
  std::atomic<bool> stopped{true};
  Rows none;
  EXPECT_FALSE(runscan(items, TScanOptions{}, 2, stopped, none, std::chrono::milliseconds(200), &cache));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(cache.failures(), 0);
}

} // namespace
