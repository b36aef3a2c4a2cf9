// Malformed WAV files through everything that reads a WAV file: the check,
// the counting, the statistics, the spectrum, the oscilloscope's paint and
// clipping search, and the scanner (library and program). Each row says what
// the check and the counting make of it; the other readers must agree with
// them. A hang fails through the test's timeout; bench/robust times the rows.
#include "analysis/counting/histstatistics.h"
#include "analysis/spectrum/spectrumcalc.h"
#include "audio/readfile.h"
#include "cli/scanfile.h"
#include "viewer/wavvieuw.h"
#include "app/forms.h"
#include "app/hoofdscherm.h"
#include "support/process.h"
#include "support/scripteddialogs.h"
#include "support/settle.h"
#include "robust/malformedwavs.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

const char* checkname(TCdWavCheck c) {
  switch (c) {
  case TCdWavCheck::cdwav:
    return "cdwav";
  case TCdWavCheck::nowalk:
    return "nowalk";
  case TCdWavCheck::notcd:
    return "notcd";
  case TCdWavCheck::unreadable:
    return "unreadable";
  }
  return "?";
}

struct Tables {
  std::unique_ptr<THistogram> left = std::make_unique<THistogram>();
  std::unique_ptr<THistogram> right = std::make_unique<THistogram>();
};

// What the counting and the statistics make of a file.
struct Counted {
  int64_t frames = refused;
  std::string error;
  THistogramStatistics statistics;
  int32_t clippingmin = 0, clippingmax = 0;
};

Counted count(const std::string& name, TProgress& progress) {
  Counted c;
  Tables t;
  try {
    const THistogramInfo info = calchistogram(name, *t.left, *t.right, c.clippingmin, c.clippingmax, progress);
    c.frames = info.countedframes;
  } catch (const EFileError& e) {
    c.error = e.what();
    return c;
  }
  c.statistics = calcstatistics(*t.left, *t.right);
  return c;
}

Counted count(const std::string& name) {
  TNoProgress none;
  return count(name, none);
}

std::vector<std::pair<int16_t, int16_t>> ramp(int n) {
  std::vector<std::pair<int16_t, int16_t>> out(n);
  for (int i = 0; i < n; ++i)
    out[i] = {static_cast<int16_t>(i % 1000 + 1), static_cast<int16_t>(-(i % 1000))};
  return out;
}

// The spectrum is refused only for a file that cannot be read; otherwise
// every bin is a finite level at or above the floor.
void checkspectrum(const std::string& name, const TMalformedWav& row) {
  std::vector<float> mean(513), max(513);
  TNoProgress none;
  try {
    calcspectrum(name, mean.data(), max.data(), 1024, none);
  } catch (const EFileError& e) {
    EXPECT_EQ(row.check, TCdWavCheck::unreadable) << "spectrum: " << e.what();
    return;
  }
  EXPECT_NE(row.check, TCdWavCheck::unreadable) << "the spectrum read what nothing else could";
  const float floor = spectrumfloordb(1024);
  for (std::size_t k = 0; k < mean.size(); ++k) {
    ASSERT_TRUE(std::isfinite(mean[k]) && std::isfinite(max[k])) << "bin " << k;
    ASSERT_GE(mean[k], floor);
    ASSERT_GE(max[k], mean[k]);
  }
}

// The oscilloscope opens only a file that passes the check; then the first
// view is painted, a search runs (every value counts as clipping) and the
// view after it is painted too, its position within the data.
void checkviewer(TWavvieuwer& viewer, const std::string& name, const TMalformedWav& row) {
  const int32_t everything = 2 + 32768;  // values <= 2 and >= 3: all of them
  const bool opened = viewer.invoerclippingdata(everything, everything + 1, 44100, name);
  EXPECT_EQ(opened, row.check == TCdWavCheck::cdwav);
  if (!opened)
    return;
  EXPECT_EQ(viewer.framecount, static_cast<int64_t>(viewer.wavformat.datasize / 4));
  viewer.FormPaint();
  if (row.counted == 2) {  // (1, 2), (3, 4), then what else the chunk holds, or zeros
    EXPECT_GE(viewer.Label3->text().toInt(), 4);
    EXPECT_LE(viewer.Label4->text().toInt(), 0);
  }
  viewer.Edit2->setText("0");
  viewer.Button3Click();
  EXPECT_GE(viewer.position, 0);
  viewer.FormPaint();
  EXPECT_LE(viewer.position, std::max(0, viewer.framecount - viewer.windowwidth()));
}

// Runs clipscope-scan --json on the names; one output line per name.
std::vector<std::string> scanprogram(const std::vector<std::string>& names, const std::string& options) {
  std::string command = std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan " + options + " --";
  for (const std::string& n : names)
    command += " '" + n + "'";
  command += " 2>/dev/null </dev/null";
  return lines(runcommand(command).out);
}

// Where the scanner refuses what the window counts: a library check must
// not call clean the part of a file it could read, nor a file whose left
// channel held nothing to count; and it names what a file is not.
const std::map<std::string, std::string>& scannererrors() {
  static const std::map<std::string, std::string> errors = {
      {"data size larger than the file", "cut short: 0.00 s of 0.01 s present"},
      {"data size 0xFFFFFFFF over silence", "left channel silent throughout: nothing counted"},
      {"data size 0xFFFFFFF8", "cut short: 0.00 s of 24347.89 s present"},
      {"data size 0x80000000", "cut short: 0.00 s of 12173.94 s present"},
  };
  return errors;
}

// A data size of 0 with samples after it is a streaming writer's: the
// scanner reads to the end of the file where the window counts nothing.
int64_t scannercounted(const TMalformedWav& row) { return row.name == "data size 0x00000000" ? 2 : row.counted; }

// One row through the check, the counting, the spectrum, the viewer and the
// scanner's analysis of one file.
void expecteveryreader(const TMalformedWav& row, const std::string& name, TWavvieuwer& viewer) {
  const auto t0 = std::chrono::steady_clock::now();

  const TCdWavResult check = checkcdwav(name);
  EXPECT_EQ(checkname(check.check), std::string(checkname(row.check)));
  EXPECT_EQ(check.error.empty(), row.check != TCdWavCheck::unreadable) << check.error;

  const Counted counted = count(name);
  EXPECT_EQ(counted.frames, row.counted) << counted.error;
  if (counted.frames != refused) {
    EXPECT_EQ(counted.statistics.samples, 2 * counted.frames);
    // Two frames (1, 2), (3, 4) wherever a row counts any.
    if (counted.frames == 2) {
      EXPECT_EQ(counted.statistics.lowestslot, 1 + 32768);
      EXPECT_EQ(counted.statistics.highestslot, 4 + 32768);
    }
  }

  checkspectrum(name, row);
  checkviewer(viewer, name, row);

  TNoProgress none;
  TScanOptions options;
  options.spectrum = true;
  options.clippingareasize = 0;
  const TScanResult scan = scanfile(name, options, none);
  if (const auto e = scannererrors().find(row.name); e != scannererrors().end()) {
    EXPECT_FALSE(scan.ok);
    EXPECT_EQ(scan.error, e->second);
  } else if (row.check == TCdWavCheck::cdwav) {
    EXPECT_TRUE(scan.ok) << scan.error;
    EXPECT_EQ(scan.countedframes, scannercounted(row));
  } else if (row.check == TCdWavCheck::unreadable) {
    EXPECT_FALSE(scan.ok);
    EXPECT_EQ(scan.error, check.error);
  } else if (row.check == TCdWavCheck::nowalk) {
    EXPECT_FALSE(scan.ok);
    EXPECT_EQ(scan.error, "No cd wav format");
  } else if (!scan.ok) {
    // A WAV file of another shape: the scanner reads integer PCM of one or
    // two channels, and says why it refuses anything else.
    EXPECT_TRUE(scan.error == "No cd wav format" || scan.error.rfind("lossy or unsupported format: ", 0) == 0)
        << scan.error;
  }

  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-55s %-10s %6.2f ms\n", row.name.c_str(), checkname(check.check), ms);
}

// The program, once over all of them, two files at a time: one line per
// file (in path order) with the same verdict. A folder on its command line
// is a collection of files to scan (the empty one gives no line), not a file.
void expectprogramlines(const std::vector<TMalformedWav>& rows, const std::vector<std::string>& names) {
  std::vector<std::string> filenames;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].standin != TStandIn::directory)
      filenames.push_back(names[i]);
  std::map<std::string, std::string> lines;
  for (const std::string& line : scanprogram(filenames, "-j 2 --json --spectrum --area-size 0")) {
    const std::size_t from = line.find("\"file\": \"") + 9;
    lines[line.substr(from, line.find('"', from) - from)] = line.substr(0, 300);
  }
  EXPECT_EQ(lines.size(), filenames.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TMalformedWav& row = rows[i];
    if (row.standin == TStandIn::directory)
      continue;
    SCOPED_TRACE(row.name);
    const std::string& line = lines[names[i]];
    if (const auto e = scannererrors().find(row.name); e != scannererrors().end()) {
      EXPECT_NE(line.find("\"ok\": false, \"error\": \"" + e->second + "\""), std::string::npos) << line;
      continue;
    }
    if (row.check == TCdWavCheck::notcd) {
      // Read as PCM of another shape, or refused with the reason.
      EXPECT_TRUE(line.find("\"ok\": true") != std::string::npos ||
                  line.find("\"error\": \"No cd wav format\"") != std::string::npos ||
                  line.find("\"error\": \"lossy or unsupported format: ") != std::string::npos)
          << line;
      continue;
    }
    const bool ok = row.check == TCdWavCheck::cdwav;
    EXPECT_NE(line.find(ok ? "\"ok\": true" : "\"ok\": false"), std::string::npos) << line;
    if (ok) {
      EXPECT_NE(line.find("\"counted_frames\": " + std::to_string(scannercounted(row))), std::string::npos) << line;
    } else if (row.check != TCdWavCheck::unreadable) {
      EXPECT_NE(line.find("\"error\": \"No cd wav format\""), std::string::npos) << line;
    }
  }
}

TEST(Malformed, EveryRowGetsItsOutcomeFromEveryReader) {
  TempDir dir;
  TWavvieuwer viewer;
  const std::vector<TMalformedWav> rows = malformedwavs();
  std::vector<std::string> names;
  for (const TMalformedWav& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = materialise(row, dir);
    names.push_back(name);
    expecteveryreader(row, name, viewer);
  }

  expectprogramlines(rows, names);

  // The folder that holds them, walked: a line for every file in it, the
  // FIFO included (refused unopened), none for the empty folder.
  std::size_t infolder = 0;
  for (const TMalformedWav& row : rows)
    infolder += row.standin == TStandIn::none || row.standin == TStandIn::fifo ? 1 : 0;
  EXPECT_EQ(scanprogram({dir.path()}, "-r -j 2 --json").size(), infolder);
}

// The window program's open flow on every row: a file the check passes is
// counted and its spectrum page computed; any other gives "No cd wav
// format" and the file dialog again (cancelled here), and nothing else.
TEST(Malformed, TheWindowOpensOrRefusesEveryRow) {
  TempDir dir;
  ScriptedDialogs dialogs;
  TForms forms(QString::fromStdString(dir.file("none-yet.wav")));
  TForm1& form = *forms.form1;
  form.show();  // the start-up open of the missing argument, out of the way first
  ASSERT_TRUE(settle([&] { return dialogs.count("file:") == 1; }));
  // The oscilloscope, once shown (modally), searches, paints and is closed.
  int viewed = 0;
  QTimer viewer;
  viewer.setInterval(1);
  QObject::connect(&viewer, &QTimer::timeout, [&] {
    if (forms.wavvieuwer->isVisible()) {
      ++viewed;
      forms.wavvieuwer->Button3Click();
      forms.wavvieuwer->repaint();
      forms.wavvieuwer->close();
    }
  });
  viewer.start();
  for (const TMalformedWav& row : malformedwavs()) {
    SCOPED_TRACE(row.name);
    const std::string name = materialise(row, dir);
    dialogs.log.clear();
    form.setWindowTitle("before");
    form.Openthefile(QString::fromStdString(name));
    if (row.check == TCdWavCheck::cdwav) {
      EXPECT_TRUE(dialogs.log.isEmpty()) << dialogs.log.join(" | ").toStdString();
      EXPECT_EQ(form.windowTitle(), QString::fromStdString(name));
      int64_t counted = 0;
      for (int32_t n : form.histleft)
        counted += n;
      EXPECT_EQ(counted, row.counted);
      form.PageControl1->setCurrentWidget(form.Spectrum1);
      EXPECT_TRUE(form.spectrumready);
      form.PageControl1->setCurrentWidget(form.Histogram1);
      const int before = viewed;
      form.seeclipping1Click();
      EXPECT_EQ(viewed, before + 1);
    } else {
      EXPECT_EQ(dialogs.log.size(), 2) << dialogs.log.join(" | ").toStdString();
      EXPECT_EQ(dialogs.count("message:Error:No cd wav format"), 1);
      EXPECT_EQ(form.windowTitle(), "before");
    }
    EXPECT_TRUE(form.isVisible());
  }
}

// A directory or a FIFO under the name is turned away without being opened:
// opening a FIFO for reading would wait for a writer, and nothing is opened
// that the reading does not need.
TEST(Malformed, DirectoryAndFifoAreRejectedUnopened) {
  TempDir dir;
  for (TStandIn kind : {TStandIn::directory, TStandIn::fifo}) {
    const std::string name = materialise({"", "", kind, TCdWavCheck::unreadable, refused}, dir);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, name.c_str(), IN_OPEN), 0);

    const TCdWavResult check = checkcdwav(name);
    EXPECT_EQ(check.check, TCdWavCheck::unreadable);
    EXPECT_NE(check.error.find(kind == TStandIn::directory ? "is a directory" : "not a regular file"),
              std::string::npos)
        << check.error;
    EXPECT_EQ(count(name).frames, refused);
    TNoProgress none;
    EXPECT_FALSE(scanfile(name, TScanOptions{}, none).ok);
    std::vector<float> mean(513), max(513);
    EXPECT_THROW(calcspectrum(name, mean.data(), max.data(), 1024, none), EFileError);
    TWavvieuwer viewer;
    EXPECT_FALSE(viewer.invoerclippingdata(100, 65000, 44100, name));

    char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << name << " was opened";
    close(watch);
  }
}

// The file changes under the program between the check and the counting, or
// during the counting: only what is there is counted, never more, and a file
// whose header went away is refused.
class Shrinking : public TProgress {
public:
  Shrinking(std::string name, off_t to) : name_(std::move(name)), to_(to) {}
  void start(const std::string&) override {}
  void nulstelling() override {}
  void updateinfovalue(float) override {
    if (!done_ && truncate(name_.c_str(), to_) != 0)
      ADD_FAILURE() << "truncate failed";
    done_ = true;
  }
  bool breakrequested() const override { return false; }
  void finish() override {}

private:
  std::string name_;
  off_t to_;
  bool done_ = false;
};

// A data size of 0xFFFFFFFF promises a million blocks; once the file has
// ended the counting reports its end instead of stepping through them.
TEST(Malformed, CountingStopsWhereTheFileEnds) {
  class Reports : public TNoProgress {
  public:
    void updateinfovalue(float f) override { fractions.push_back(f); }
    std::vector<float> fractions;
  };
  TempDir dir;
  const std::string name = dir.file("killed.wav");
  const std::string fmt = chunk("fmt ", fmtBody());
  writeFile(name, riffWave(fmt + chunkHeader("data", 0xFFFFFFFF) + frames(ramp(1500))));
  Reports reports;
  EXPECT_EQ(count(name, reports).frames, 1500);
  ASSERT_EQ(reports.fractions.size(), 3u);  // 1500 frames: three blocks
  EXPECT_EQ(reports.fractions.back(), 1.0f);
}

TEST(Malformed, FileShrinkingBetweenCheckAndCounting) {
  TempDir dir;
  const std::string name = dir.file("shrinks.wav");
  writeFile(name, cdWavFrames(ramp(100000)));
  ASSERT_EQ(checkcdwav(name).check, TCdWavCheck::cdwav);

  ASSERT_EQ(truncate(name.c_str(), 44 + 4 * 3 + 2), 0);  // three frames and half of one
  EXPECT_EQ(count(name).frames, 3);
  ASSERT_EQ(truncate(name.c_str(), 44), 0);
  EXPECT_EQ(count(name).frames, 0);
  ASSERT_EQ(truncate(name.c_str(), 30), 0);  // the header itself went
  const Counted gone = count(name);
  EXPECT_EQ(gone.frames, refused);
  EXPECT_EQ(gone.error, "No cd wav format");
}

TEST(Malformed, FileShrinkingDuringCounting) {
  TempDir dir;
  const std::string name = dir.file("shrinks.wav");
  for (int64_t keep : {40000, 0}) {
    SCOPED_TRACE(keep);
    writeFile(name, cdWavFrames(ramp(100000)));
    Shrinking shrinking(name, static_cast<off_t>(44 + 4 * keep + 2));
    const Counted c = count(name, shrinking);
    // What one read had taken in before the first report is counted too.
    EXPECT_GE(c.frames, keep);
    EXPECT_LT(c.frames, 100000);
    EXPECT_EQ(c.statistics.samples, 2 * c.frames);
  }
}

} // namespace
