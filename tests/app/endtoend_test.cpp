// The real program under a virtual X server: started on the demo recording,
// its window is found by title and closed.
#include "support/tempdir.h"

#include <QProcess>
#include <filesystem>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

QString builddir() { return QStringLiteral(CLIPSCOPE_BUILD_DIR); }

} // namespace

TEST(EndToEnd, StartsOnTheDemoAndShowsItAsTheCaption) {
  const QString xvfbrun = QStandardPaths::findExecutable("xvfb-run");
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  if (xvfbrun.isEmpty() || xdotool.isEmpty())
    GTEST_SKIP() << "xvfb-run or xdotool not installed: no X server to run the window on";

  const QString demo = builddir() + "/demo.wav";
  // One shell inside xvfb-run: start the program, wait for its window by
  // title, report the window's name, then close the program.
  const QString script = QStringLiteral(
      "\"$1\" \"$2\" & pid=$!; "
      "for i in $(seq 1 600); do "
      "  w=$(xdotool search --name \"$2\" 2>/dev/null | head -n1); "
      "  if [ -n \"$w\" ]; then xdotool getwindowname \"$w\"; kill $pid; wait $pid; exit 0; fi; "
      "  sleep 0.1; "
      "done; kill $pid; exit 3");
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  // The program's private temporary folder goes here, whatever way it ends.
  testsupport::TempDir tmp;
  env.insert("TMPDIR", QString::fromStdString(tmp.path()));
  env.remove("TEMP");
  env.remove("TMP");
  run.setProcessEnvironment(env);
  run.start(xvfbrun, {"-a", "sh", "-c", script, "sh", builddir() + "/clipscope", demo});
  ASSERT_TRUE(run.waitForFinished(150000)) << "timed out";
  const QString out = QString::fromUtf8(run.readAllStandardOutput()).trimmed();
  if (run.exitCode() != 0 && out.isEmpty() && run.readAllStandardError().contains("xauth"))
    GTEST_SKIP() << "no X server could be started";
  EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
  EXPECT_EQ(out, demo);
  // Ended by SIGTERM, the program still removed its private folder.
  // (xvfb-run keeps its own folder in TMPDIR too.)
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("clipscope-", 0), std::string::npos) << entry.path();
}
