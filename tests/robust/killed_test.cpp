// The window program killed outright (SIGKILL, no clean-up at all) in the
// middle of a decompression leaves at most its own private folder behind,
// and the next runs neither reuse nor remove that folder; ended by SIGTERM,
// even in the middle of a decompression, a run leaves nothing.
#include "fakeffmpeg.h"
#include "robust/filesnapshot.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

pid_t startclipscope(const std::string& file) {
  const std::string program = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

template <typename Pred>
bool waitfor(Pred done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int waitexit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(Killed, LeavesOnlyItsOwnFolderAndTheNextRunLeavesThatAlone) {
  TempDir tmp;
  TempDir user;
  TempDir runtime;
  FakeFfmpeg fake;
  // Without it Qt makes a runtime folder of its own in the temporary
  // directory; a desktop session always has one.
  ScopedEnv runtimedir("XDG_RUNTIME_DIR", runtime.path());
  ::chmod(runtime.path().c_str(), 0700);
  ScopedEnv notemp("TEMP", nullptr), notmp("TMP", nullptr), tmpdir("TMPDIR", tmp.path());
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");

  const std::string wav = user.file("recording.wav");
  writeFile(wav, cdWavFrames({{100, -100}, {200, -200}}));
  writeFile(tmp.file("cdwav00000.wav"), "the user's own file");
  ASSERT_EQ(::symlink(wav.c_str(), tmp.file("cdwav00001.wav").c_str()), 0);
  const std::string started = fake.dir().file("started");
  const std::string sleeper = fake.dir().file("sleeper");
  // Writes the WAV, says so, then stays busy until killed.
  const std::string slow = fake.source(
      "slow.flac", "cp '" + wav + "' \"$3\"\necho $$ > '" + sleeper + "'\n: > '" + started + "'\nexec sleep 60\n");
  const std::string done = fake.dir().file("done");
  const std::string quick = fake.source("quick.flac", "cp '" + wav + "' \"$3\"\n: > '" + done + "'\n");
  const auto tmpbefore = treestate(tmp.path());
  const auto userbefore = treestate(user.path());

  const pid_t first = startclipscope(slow);
  ASSERT_GT(first, 0);
  const bool decoding = waitfor([&] { return fs::exists(started); }, 60);
  ::kill(first, SIGKILL);
  waitexit(first);
  if (fs::exists(sleeper))
    ::kill(std::atoi(readFile(sleeper).c_str()), SIGKILL);  // the orphaned stand-in
  ASSERT_TRUE(decoding) << "the first run never started ffmpeg";

  // Its private folder, with the WAV it was writing, is all that is new.
  auto left = treestate(tmp.path());
  std::vector<std::string> leftover;
  for (const auto& [name, state] : left)
    if (!tmpbefore.count(name))
      leftover.push_back(name);
  ASSERT_EQ(leftover.size(), 2u);
  const std::string folder = leftover[0];
  EXPECT_EQ(folder.rfind("/clipscope-", 0), 0u) << folder;
  EXPECT_EQ(left[folder].mode & 0777, 0700u);
  EXPECT_EQ(leftover[1], folder + "/cdwav00000.wav");
  for (const auto& [name, state] : tmpbefore)
    EXPECT_TRUE(left[name] == state) << name << " changed";

  // The next run decodes, then ends on SIGTERM: its own folder goes, the
  // dead run's folder stays as it was.
  const pid_t second = startclipscope(quick);
  ASSERT_GT(second, 0);
  const bool decoded = waitfor([&] { return fs::exists(done); }, 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(second, SIGTERM);
  const int status = waitexit(second);
  ASSERT_TRUE(decoded) << "the second run never started ffmpeg";
  EXPECT_TRUE(WIFEXITED(status)) << "not a clean end on SIGTERM";
  EXPECT_TRUE(treestate(tmp.path()) == left) << "the second run left something or touched the first run's folder";
  EXPECT_TRUE(treestate(user.path()) == userbefore);

  // SIGTERM in the middle of a decoding: ffmpeg is stopped, the partial WAV
  // and the folder go, and no dialog keeps the program from ending.
  fs::remove(started);
  fs::remove(sleeper);
  const pid_t third = startclipscope(slow);
  ASSERT_GT(third, 0);
  const bool decoding3 = waitfor([&] { return fs::exists(started); }, 60);
  ::kill(third, SIGTERM);
  bool ended = waitfor([&] { return ::waitpid(third, nullptr, WNOHANG) == third; }, 20);
  if (!ended) {
    ::kill(third, SIGKILL);
    waitexit(third);
  }
  if (fs::exists(sleeper))
    ::kill(std::atoi(readFile(sleeper).c_str()), SIGKILL);
  ASSERT_TRUE(decoding3) << "the third run never started ffmpeg";
  EXPECT_TRUE(ended) << "SIGTERM during a decoding did not end the program";
  EXPECT_TRUE(treestate(tmp.path()) == left) << "the third run left something behind";
}

} // namespace
