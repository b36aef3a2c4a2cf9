// The scanner's result cache and path lists as a user meets them: a hit
// prints what a fresh analysis prints, in every form; whatever makes a file
// another file is analysed anew; a scanner killed at any moment, or two at
// once, leave a sound database; a cache that is not ours, or is newer, is
// refused untouched; names of any kind come through --files0-from; GNU
// parallel over a folder gives the rows of one scan.
#include "cli/htmlreport.h"
#include "cli/resultcodec.h"
#include "cli/scancache.h"
#include "cli/scanoptions.h"
#include "cli/scanoutput.h"
#include "cli/scanrunner.h"
#include "robust/filesnapshot.h"
#include "cachefixtures.h"
#include "scanrun.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace cachetests;
namespace fs = std::filesystem;

namespace {

// A library of clipped files, one broken file, one of the wrong format.
class CacheLibrary : public ::testing::Test {
protected:
  void makelibrary(int count, int frames) {
    fs::create_directories(lib + "/Disc 1");
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%02d.wav", i % 2 ? "/Disc 1/" : "/", i);
      writeFile(lib + name, music(frames, i));
      ++okfiles;
    }
    writeFile(lib + "/broken.wav", "RIFF");
    // Three channels: refused with the reason.
    writeFile(lib + "/surround.wav", riffWave(chunk("fmt ", fmtBody(3)) + chunk("data", samples({1, 2, 3, 4, 5, 6}))));
  }

  TempDir dir;
  const std::string lib = dir.file("lib");
  const std::string cache = dir.file("results.db");
  int okfiles = 0;
};

// ---- Hits --------------------------------------------------------------------

TEST_F(CacheLibrary, HitsPrintTheRowsOfAFreshAnalysisInEveryForm) {
  makelibrary(5, 3000);
  const std::vector<std::string> forms = {"--json", "--csv", "", "--json --spectrum", "--csv --spectrum",
                                          "--spectrum", "--json --area-size 1000", "--csv --area-size 1000"};
  for (const std::string& form : forms) {
    const ScanRun fresh = scan(form + " -r " + q(lib));
    const ScanRun first = scan("--cache " + q(cache) + " " + form + " -r " + q(lib));
    const ScanRun again = scan("--cache " + q(cache) + " " + form + " -r " + q(lib));
    EXPECT_EQ(first.out, fresh.out) << form;
    EXPECT_EQ(again.out, fresh.out) << form;
    EXPECT_EQ(again.status, fresh.status) << form;
    EXPECT_EQ(again.err, "") << form;
  }
  // One entry per analysed file and set of figures (plain, with the
  // spectrum, another area size); the errors are not kept.
  EXPECT_EQ(storedcount(cache), 3 * okfiles);
  Db db(cache);
  EXPECT_EQ(db.text("SELECT count(*) FROM results WHERE CAST(path AS TEXT) LIKE '%broken.wav'"
                    " OR CAST(path AS TEXT) LIKE '%surround.wav'"),
            "0");
  EXPECT_EQ(db.text("SELECT count(DISTINCT options) FROM results"), "3");

  // The rows of a second run are the stored results: put one file's
  // figures under another's entry, and the other's row shows them.
  const std::string plain = scanoptionskey(TScanOptions{});
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                               "UPDATE results SET result = (SELECT result FROM results WHERE path = ?1 AND"
                               " options = ?3) WHERE path = ?2 AND options = ?3",
                               -1, &s, nullptr),
            SQLITE_OK);
  const std::string from = fs::canonical(lib).string() + "/02.wav";
  const std::string to = fs::canonical(lib).string() + "/00.wav";
  sqlite3_bind_blob(s, 1, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 2, to.data(), static_cast<int>(to.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, plain.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  const std::vector<std::string> rows = lines(scan("--json --cache " + q(cache) + " -r " + q(lib)).out);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].rfind("{\"file\": \"" + lib + "/00.wav\"", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("{\"file\": \"" + lib + "/02.wav\"", 0), 0u) << rows[1];
  EXPECT_EQ(rows[0].substr(rows[0].find(", \"ok\"")), rows[1].substr(rows[1].find(", \"ok\"")));
}

// Each change leaves the file's path as it was and must still be analysed
// anew; the other rows stay as they were.
TEST_F(CacheLibrary, WhatMakesAnotherFileIsAnalysedAnew) {
  struct Change {
    const char* what;
    std::function<void(const std::string& file, const struct stat& was)> apply;
  };
  auto setmtime = [](const std::string& file, const struct timespec& t) {
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const std::vector<Change> changes = {
      {"rewritten in place, the same size, 1 ns later",
       [&](const std::string& file, const struct stat& was) {
         const std::string bytes = music(3000, 7);
         const int fd = ::open(file.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
         struct timespec t = was.st_mtim;
         t.tv_nsec = (t.tv_nsec + 1) % 1000000000;
         setmtime(file, t);
       }},
      {"replaced by another file of the same size and time: another inode",
       [&](const std::string& file, const struct stat& was) {
         writeFile(file + ".new", music(3000, 8));
         setmtime(file + ".new", was.st_mtim);
         fs::rename(file + ".new", file);
         struct stat now;
         ::stat(file.c_str(), &now);
         ASSERT_NE(now.st_ino, was.st_ino);
         ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
       }},
      {"longer, with the time set back",
       [&](const std::string& file, const struct stat& was) {
         writeFile(file, music(3001, 9));
         setmtime(file, was.st_mtim);
       }},
  };
  makelibrary(4, 3000);
  const std::string file = lib + "/02.wav";
  for (const Change& change : changes) {
    removecache(cache);
    writeFile(file, music(3000, 2));
    const ScanRun before = scan("--json --cache " + q(cache) + " -r " + q(lib));
    struct stat was;
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    change.apply(file, was);
    const ScanRun fresh = scan("--json -r " + q(lib));
    const ScanRun after = scan("--json --cache " + q(cache) + " -r " + q(lib));
    EXPECT_EQ(after.out, fresh.out) << change.what;
    const std::vector<std::string> a = lines(before.out), b = lines(after.out);
    ASSERT_EQ(a.size(), b.size()) << change.what;
    for (std::size_t i = 0; i < a.size(); ++i)
      EXPECT_EQ(a[i] != b[i], a[i].find("/02.wav\"") != std::string::npos) << change.what << "\n" << b[i];
  }
}

// Misses scattered among many hits, analysed by whichever worker is free
// while the others answer from the cache: rows come out in path order all
// the same, each the fresh analysis' row.
TEST_F(CacheLibrary, MissesScatteredAmongManyHits) {
  makelibrary(150, 400);
  ASSERT_EQ(scan("--json --cache " + q(cache) + " -r " + q(lib)).status, 2);  // broken.wav
  for (int i = 0; i < 150; i += 7) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.wav", i % 2 ? "/Disc 1/" : "/", i);
    writeFile(lib + name, music(401, i + 1));
  }
  const ScanRun fresh = scan("--json -r " + q(lib));
  for (const char* jobs : {"-j 1", "-j 2", "-j 5"}) {
    const ScanRun cached = scan(std::string(jobs) + " --json --cache " + q(cache) + " -r " + q(lib));
    EXPECT_EQ(cached.out, fresh.out) << jobs;
    EXPECT_EQ(cached.status, fresh.status) << jobs;
  }
  EXPECT_EQ(storedcount(cache), 150);  // the changed files stored anew in place of their old entries
}

// Rows go out in list order, so the results of the files after one still
// being written out wait in memory: the workers go no more than a bounded
// stretch ahead, however fast the files after it go. Held at the first row
// until the workers stop storing, the cache shows how far they went.

// ---- Faults and company ----------------------------------------------------------

std::size_t linecount(const std::string& file) {
  std::error_code ec;
  if (!fs::exists(file, ec))
    return 0;
  const std::string text = readFile(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(CacheLibrary, KilledAtAnyMomentLeavesASoundCacheAndTheNextRunCompletes) {
  makelibrary(24, 20000);
  const ScanRun fresh = scan("--json -j 2 -r " + q(lib));
  ASSERT_EQ(lines(fresh.out).size(), 26u);
  struct Point {
    std::size_t rows;  // rows printed before the kill
    int microseconds;  // then this long
  };
  const std::vector<Point> points = {{0, 0},  {0, 2000}, {0, 10000}, {1, 0},  {2, 500},
                                     {5, 0},  {9, 300},  {14, 0},    {20, 0}, {25, 0}};
  const std::string out = dir.file("out"), err = dir.file("err");
  int landed = 0;
  for (const Point& p : points) {
    removecache(cache);
    const pid_t pid = startscan({"--json", "-j", "2", "-r", "--cache", cache, lib}, out, err);
    ASSERT_GT(pid, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (linecount(out) < p.rows && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(p.microseconds));
    ::kill(pid, SIGKILL);
    const int status = waitscan(pid);
    if (status == -1 && linecount(out) < 26)
      ++landed;
    const std::string where = "killed after " + std::to_string(p.rows) + " rows + " +
                              std::to_string(p.microseconds) + " us";
    if (fs::exists(cache)) {
      EXPECT_EQ(integrity(cache), "ok") << where;
    }
    // What the killed run printed is whole rows of the full output.
    EXPECT_EQ(fresh.out.rfind(readFile(out), 0), 0u) << where;
    const ScanRun next = scan("--json -j 2 -r --cache " + q(cache) + " " + q(lib));
    EXPECT_EQ(next.out, fresh.out) << where;
    EXPECT_EQ(next.status, fresh.status) << where;
    EXPECT_EQ(integrity(cache), "ok") << where;
    EXPECT_EQ(storedcount(cache), okfiles) << where;
  }
  EXPECT_GT(landed, 3) << "too few kills landed during a run";
}

TEST_F(CacheLibrary, TwoScannersOnOneCacheAtOnce) {
  makelibrary(16, 20000);
  const ScanRun fresh = scan("--json -r " + q(lib));
  // A new cache twice (both set it up at once), then the filled one.
  for (const bool keep : {false, false, true}) {
    if (!keep)
      removecache(cache);
    std::vector<pid_t> pids;
    for (int k = 0; k < 2; ++k)
      pids.push_back(startscan({"--json", "-j", "2", "-r", "--cache", cache, lib}, dir.file("out" + std::to_string(k)),
                               dir.file("err" + std::to_string(k))));
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(waitscan(pids[k]), fresh.status);
      EXPECT_EQ(readFile(dir.file("out" + std::to_string(k))), fresh.out) << k;
      EXPECT_EQ(readFile(dir.file("err" + std::to_string(k))), "") << k;
    }
    EXPECT_EQ(integrity(cache), "ok");
    EXPECT_EQ(storedcount(cache), okfiles);
  }
}

// A cache this program cannot use is refused before any row and left as it
// was, down to the last byte, with no file added beside it; the scan can
// go on without it.
TEST_F(CacheLibrary, ACacheThatIsNotOursOrIsNewerIsRefusedUntouched) {
  makelibrary(2, 3000);
  auto sql = [](const std::string& statements) {
    return [statements](const std::string& file) {
      Db db(file);
      if (!db.exec(statements))
        ADD_FAILURE() << statements << ": " << sqlite3_errmsg(db.get());
    };
  };
  auto ourcache = [&](const std::string& then) {
    return [&, then](const std::string& file) {
      scan("--json --cache " + q(file) + " -r " + q(lib));
      ASSERT_GT(storedcount(file), 0);
      sql(then)(file);
    };
  };
  const std::string id = std::to_string(TScanCache::applicationid);
  struct Refused {
    const char* what;
    std::function<void(const std::string& file)> make;
    const char* message;
  };
  const std::vector<Refused> cases = {
      {"from a newer clipscope-scan", ourcache("PRAGMA user_version=3"), "written by a newer clipscope-scan (cache layout 3"},
      {"a newer one that changed the table too", ourcache("ALTER TABLE results ADD COLUMN loudness REAL; PRAGMA user_version=7"),
       "cache layout 7"},
      {"ours, of an unknown layout", ourcache("PRAGMA user_version=0"), "of an unknown layout (0)"},
      {"another program's database", sql("CREATE TABLE bookmarks (url TEXT); INSERT INTO bookmarks VALUES ('x')"),
       "not a clipscope-scan cache"},
      {"another program's empty table", sql("CREATE TABLE results (x)"), "not a clipscope-scan cache"},
      {"a damaged or foreign file", [](const std::string& file) { writeFile(file, std::string(3000, 'x')); },
       "damaged or not a database"},
      {"a folder", [](const std::string& file) { fs::create_directory(file); }, "not a regular file"},
  };
  const ScanRun fresh = scan("--json -r " + q(lib));
  for (const Refused& c : cases) {
    TempDir place;
    const std::string file = place.file("cache.db");
    c.make(file);
    const auto before = treestate(place.path());
    const ScanRun r = scan("--json --cache " + q(file) + " -r " + q(lib));
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("left as it is"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(treestate(place.path()) == before) << c.what << ": the cache or its folder changed";
    const ScanRun without = scan("--json --cache " + q(file) + " --no-cache -r " + q(lib));
    EXPECT_EQ(without.out, fresh.out) << c.what;
  }
}

TEST_F(CacheLibrary, PruneDropsWhatCanNeverBeFoundAgain) {
  makelibrary(3, 3000);
  for (const char* form : {"--json", "--json --spectrum"})
    scan(std::string(form) + " --cache " + q(cache) + " -r " + q(lib));
  ASSERT_EQ(storedcount(cache), 6);
  fs::remove(lib + "/00.wav");
  writeFile(lib + "/Disc 1/01.wav", music(3000, 5));  // changed: its entries are stale
  const ScanRun pruned = scan("--cache " + q(cache) + " --cache-prune");
  EXPECT_EQ(pruned.status, 0);
  EXPECT_EQ(pruned.out, "");
  EXPECT_NE(pruned.err.find("4 entries removed"), std::string::npos) << pruned.err;
  EXPECT_EQ(storedcount(cache), 2);
  EXPECT_EQ(scan("--json --cache " + q(cache) + " -r " + q(lib)).out, scan("--json -r " + q(lib)).out);
  EXPECT_EQ(scan("--cache-prune").status, 2);  // nothing to prune without a cache
}

// ---- Path lists ------------------------------------------------------------------

TEST(FileLists, NamesOfAnyKindThroughTheNulForm) {
  TempDir dir;
  const std::vector<std::string> names = {"plain.wav", "with space.wav", "it's \"quoted\".wav", "new\nline.wav",
                                          "tab\there.wav", "Disc 2/track.wav"};
  fs::create_directory(dir.file("Disc 2"));
  std::string nullist, linelist;
  for (std::size_t i = 0; i < names.size(); ++i) {
    writeFile(dir.file(names[i]), music(1000, static_cast<int>(i)));
    nullist += dir.file(names[i]) + '\0';
    if (names[i].find('\n') == std::string::npos)
      linelist += dir.file(names[i]) + '\n';
  }
  nullist += std::string(1, '\0') + dir.file("plain.wav");  // an empty entry, a repeat, no NUL at the end
  writeFile(dir.file("list0"), nullist);
  writeFile(dir.file("list"), linelist + dir.file("Disc 2"));  // a folder lists its files
  writeFile(dir.file("empty"), "");

  std::string all, allbutnewline;
  for (const std::string& name : names) {
    all += " " + q(dir.file(name));
    if (name.find('\n') == std::string::npos)
      allbutnewline += " " + q(dir.file(name));
  }
  const ScanRun expected = scan("--json" + all);
  ASSERT_EQ(lines(expected.out).size(), names.size()) << "the name with a newline is one row, escaped";
  const ScanRun expectedlines = scan("--json" + allbutnewline);
  const std::string program = scanprogram();
  struct Case {
    std::string command;
    const ScanRun& expect;
  };
  const std::vector<Case> cases = {
      {program + " --json --files0-from " + q(dir.file("list0")) + " </dev/null", expected},
      {program + " --json --files0-from - < " + q(dir.file("list0")), expected},
      {program + " --json " + q(dir.file("with space.wav")) + " --files0-from=" + q(dir.file("list0")) +
           " </dev/null",
       expected},
      {program + " --json --files-from " + q(dir.file("list")) + " </dev/null", expectedlines},
      {"cat " + q(dir.file("list")) + " | " + program + " --json --files-from -", expectedlines},
      {program + " --json --files-from " + q(dir.file("empty")) + " --files0-from " + q(dir.file("list0")) +
           " </dev/null",
       expected},
  };
  for (const Case& c : cases) {
    const ScanRun r = runcommand(c.command);
    EXPECT_EQ(r.out, c.expect.out) << c.command;
    EXPECT_EQ(r.status, c.expect.status) << c.command;
  }

  // An empty list finds nothing: nothing was checked, which is no "all clean".
  const ScanRun empty = scan("--json --files-from " + q(dir.file("empty")));
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("no audio file found"), std::string::npos) << empty.err;
  // A list that cannot be read is.
  const std::vector<std::string> wrongs = {"--files0-from " + q(dir.file("missing")), "--files-from " + q(dir.path()),
                                           "--files-from",
                                           "--files0-from=" + q(dir.file("missing")) + " " + q(dir.file("plain.wav"))};
  for (const std::string& wrong : wrongs) {
    const ScanRun r = scan("--json " + wrong);
    EXPECT_EQ(r.status, 2) << wrong;
    EXPECT_EQ(r.out, "") << wrong;
    EXPECT_NE(r.err.find("Try 'clipscope-scan --help'"), std::string::npos) << wrong << r.err;
  }
}

// ---- Across machines ---------------------------------------------------------------

std::vector<std::string> sortedlines(const std::string& text) {
  std::vector<std::string> v = lines(text);
  std::sort(v.begin(), v.end());
  return v;
}

// The README's own command for several machines, read from the README, so
// that the two cannot drift apart: only the machines, the paths and the
// output are put in for this test.
std::string readmecommand() {
  const std::string readme = readFile(std::string(CLIPSCOPE_SOURCE_DIR) + "/README.md");
  const std::size_t section = readme.find("### Several machines");
  const std::size_t begin = readme.find("```\nfind ", section);
  const std::size_t end = readme.find("> parts.jsonl", begin);
  if (section == std::string::npos || begin == std::string::npos || end == std::string::npos)
    return std::string();
  return readme.substr(begin + 4, end - begin - 4);
}

void replaceall(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

TEST_F(CacheLibrary, TheReadmesParallelCommandGivesTheRowsOfOneScan) {
  if (std::system("command -v parallel >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed";
#if defined(__SANITIZE_THREAD__)
  // What this shares is the cache between processes, which the thread
  // sanitizer does not see; and here one start in some forty of an
  // instrumented scanner under GNU parallel dies before main, its shadow
  // memory refused (ENOMEM). The other suites run it.
  GTEST_SKIP() << "processes sharing a cache are beyond the thread sanitizer";
#endif
  makelibrary(12, 2000);
  writeFile(lib + "/Disc 1/it's a \"name\".wav", music(2000, 30));
  // One file of every other format a folder scan takes, in any letter case
  // (FFmpeg has no Monkey's Audio encoder).
  const std::string wav = lib + "/00.wav";
  for (const char* name : {"/c.FLAC", "/d.wv", "/e.aif", "/Disc 1/f.AIFF", "/g.m4a"}) {
    const std::string codec = std::string(name).find("m4a") != std::string::npos ? " -c:a alac" : "";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + q(wav) + codec + " " + q(lib + name)).c_str()), 0) << name;
  }
  std::string command = readmecommand();
  ASSERT_NE(command, "") << "the README has no such command";
  replaceall(command, "/srv/music", q(lib));
  replaceall(command, "--sshlogin 1/:,1/alpha,1/beta", "-j 2");
  replaceall(command, "/var/tmp/clipscope-scan.db", q(cache));
  replaceall(command, "clipscope-scan -q", q(scanprogram()) + " -q");
  const ScanRun one = scan("--json -r " + q(lib));
  // The same with a cache the jobs share, filled, then used.
  for (int round = 0; round < 2; ++round) {
    const ScanRun split = runcommand(command);
    EXPECT_EQ(sortedlines(split.out), sortedlines(one.out)) << round << command << split.err;
  }
  EXPECT_EQ(storedcount(cache), okfiles + 1 + 5);
}

} // namespace
