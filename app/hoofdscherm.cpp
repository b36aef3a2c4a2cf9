#include "app/hoofdscherm.h"

#include "analysis/analysefile.h"
#include "app/histogramview.h"
#include "app/spectrumview.h"
#include "audio/decompress.h"
#include "audio/opensource.h"
#include "audio/wavfile.h"
#include "console/CommandoRegel.h"
#include "progress/breakunit.h"
#include "viewer/wavvieuw.h"
#include "widgets/dialogs.h"
#include "widgets/usermessage.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenuBar>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

TForm1* Form1 = nullptr;

namespace {

constexpr int WM_OPENDIRECT = 3030;
constexpr int WM_DRAWDIRECT = 3031;

QLabel* makelabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// Sets a label's text, widening the label when the text needs it; an
// unchanged text costs nothing, so a paint that writes labels ends quietly.
void setlabeltext(QLabel* label, const QString& text) {
  if (label->text() == text)
    return;
  label->setText(text);
  label->adjustSize();
}

// The application's report of an error (as for one escaping an event
// handler), for errors met in a signal or a queued call: those must not
// unwind through Qt's own code.
void reporterror(const std::exception& e) {
  dialogs().message(QApplication::activeWindow(), QStringLiteral("Error"), QString::fromUtf8(e.what()));
}

bool isdirectory(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_directory(name, ec);
}

} // namespace

std::string dialogstartdirectory() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
    if (home.back() != '/')
      home += '/';
  } else {
    home = temporarydirectory();
  }
  if (isdirectory(home + "Music/"))
    return home + "Music/";
  if (isdirectory(home + "Muziek/"))
    return home + "Muziek/";
  return home;
}

TForm1::TForm1(const QString& argument, QWidget* parent) : QMainWindow(parent), argument_(argument) {
  buildcontrols();
  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
  if (Form1 == this)
    Form1 = nullptr;
}

void TForm1::buildcontrols() {
  setWindowTitle(QStringLiteral("Form1"));
  QFont f = font();
  f.setFamily(QStringLiteral("Sans Serif"));
  f.setPixelSize(11);
  setFont(f);

  Open1 = menuBar()->addAction(QStringLiteral("&Open"));
  seeclipping1 = menuBar()->addAction(QStringLiteral("&Oscilloscope"));
  connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
  connect(seeclipping1, &QAction::triggered, this, &TForm1::seeclipping1Click);

  auto* client = new QWidget(this);
  client->setFixedSize(971, 598);
  setCentralWidget(client);
  move(135, 90);

  PageControl1 = new QTabWidget(client);
  PageControl1->setGeometry(0, 0, 832, 449);
  Histogram1 = new QWidget;
  Spectrum1 = new QWidget;
  PageControl1->addTab(Histogram1, QStringLiteral("Histogram"));
  PageControl1->addTab(Spectrum1, QStringLiteral("Spectrum"));

  buildhistogrampage();
  buildspectrumpage();
  buildbottom(client);
}

// The Histogram page: the picture, its four labels, the two choices and the
// statistics box.
void TForm1::buildhistogrampage() {
  PaintBox1 = new TPaintBox(Histogram1);
  PaintBox1->setGeometry(8, 8, 513, 353);
  PaintBox1->onpaint = [this](QPainter& p) { PaintBox1Paint(p); };
  Label1 = makelabel(Histogram1, QStringLiteral("Label1"), 536, 8);
  Label2 = makelabel(Histogram1, QStringLiteral("Label2"), 528, 344);
  Label3 = makelabel(Histogram1, QStringLiteral("Label3"), 8, 376);
  Label4 = makelabel(Histogram1, QStringLiteral("Label4"), 488, 376);
  RadioGroup1 = new TRadioGroup(QStringLiteral("Channel"),
                                {QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Both")},
                                Histogram1);
  RadioGroup1->setGeometry(664, 8, 142, 81);
  RadioGroup2 = new TRadioGroup(QStringLiteral("Part of Histogram"),
                                {QStringLiteral("Near center"), QStringLiteral("lowest numbers"),
                                 QStringLiteral("highest numbers"), QStringLiteral("All")},
                                Histogram1);
  RadioGroup2->setGeometry(664, 96, 142, 105);
  connect(RadioGroup1, &TRadioGroup::clicked, this, [this](int) { RadioGroup1Click(); });
  connect(RadioGroup2, &TRadioGroup::clicked, this, [this](int) { RadioGroup2Click(); });

  GroupBox1 = new QGroupBox(QStringLiteral("Statistics"), Histogram1);
  GroupBox1->setGeometry(600, 216, 206, 177);
  // Label positions are relative to the box's client area, below its title.
  auto statlabel = [this](const QString& text, int left, int top) {
    return makelabel(GroupBox1, text, left, top + 16);
  };
  Label5 = statlabel(QStringLiteral("Maximum"), 14, 10);
  Label6 = statlabel(QStringLiteral("Label6"), 94, 10);
  Label7 = statlabel(QStringLiteral("Minimum"), 14, 34);
  Label8 = statlabel(QStringLiteral("Label8"), 94, 34);
  Label9 = statlabel(QStringLiteral("Medium"), 14, 58);
  Label10 = statlabel(QStringLiteral("Label10"), 94, 58);
  Label11 = statlabel(QStringLiteral("RMS"), 14, 82);
  Label12 = statlabel(QStringLiteral("Label12"), 94, 82);
  Label15 = statlabel(QStringLiteral("Clipping min"), 14, 106);
  Label16 = statlabel(QStringLiteral("Label16"), 94, 106);
  Label17 = statlabel(QStringLiteral("Clipping max"), 14, 130);
  Label18 = statlabel(QStringLiteral("Label18"), 94, 130);
  for (QLabel* value : {Label6, Label8, Label10, Label12, Label16, Label18})
    value->setMinimumWidth(100);

}

// The Spectrum page: the picture and its two labels.
void TForm1::buildspectrumpage() {
  PaintBox3 = new TPaintBox(Spectrum1);
  PaintBox3->setGeometry(48, 48, 514, 305);
  PaintBox3->setToolTip(QStringLiteral("Red is maximum value, black is medium value of sound file"));
  PaintBox3->onpaint = [this](QPainter& p) { PaintBox3Paint(p); };
  Label13 = makelabel(Spectrum1, QStringLiteral("Label13"), 592, 48);
  Label14 = makelabel(Spectrum1, QStringLiteral("Label14"), 584, 344);
}

// Below the pages: the spectrum's busy sign, the credit line and the two
// buttons.
void TForm1::buildbottom(QWidget* client) {
  Label19 = new QLabel(QStringLiteral("Calculating Spectrum"), client);
  Label19->setGeometry(24, 480, 203, 22);
  Label19->setAutoFillBackground(true);
  QPalette redback = Label19->palette();
  redback.setColor(QPalette::Window, Qt::red);
  Label19->setPalette(redback);
  QFont big = Label19->font();
  big.setPixelSize(19);
  Label19->setFont(big);
  Label19->setVisible(false);

  Label20 = new QLabel(QStringLiteral("clipscope – level check of CD audio"), client);
  Label20->setGeometry(544, 480, 357, 19);
  QFont credit = Label20->font();
  credit.setPixelSize(16);
  Label20->setFont(credit);

  OpenButton = new QPushButton(QStringLiteral("Open new Wav file"), client);
  OpenButton->setGeometry(569, 538, 143, 38);
  Oscilloscoopbutton = new QPushButton(QStringLiteral("Open Oscilloscope screen"), client);
  Oscilloscoopbutton->setGeometry(755, 538, 181, 38);
  Oscilloscoopbutton->setToolTip(
      QStringLiteral("Oscilloscoop with searchfunction for clipping area (if excist)"));
  connect(OpenButton, &QPushButton::clicked, this, &TForm1::OpenButtonClick);
  connect(Oscilloscoopbutton, &QPushButton::clicked, this, &TForm1::OscilloscoopbuttonClick);
  setTabOrder(PageControl1, OpenButton);
  setTabOrder(OpenButton, Oscilloscoopbutton);

  opendialogfilter = QStringLiteral("cd wav file (*.wav *.flac *.ape *.WAV *.FLAC *.APE)");
  connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);
}

void TForm1::FormCreate() { firstactivation = true; }

void TForm1::FormDestroy() {
  // Only our own private folder and what we put in it are removed.
  tempdir_.remove();
}

bool TForm1::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate)
    FormActivate();
  return QMainWindow::event(e);
}

void TForm1::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Some platforms (offscreen among them) may never activate a window; the
  // first showing then stands in for the first activation.
  if (firstactivation)
    QTimer::singleShot(0, this, [this] {
      if (firstactivation)
        FormActivate();
    });
}

void TForm1::FormActivate() {
  if (firstactivation) {
    // A WAV file needs no temporary folder. Where none can be made, the
    // decompression that needs one tries again and says why; failing here
    // would stop the open flow, and every activation after the error
    // message would fail and show it again.
    try {
      tempdir_.create();
      tempwavname = tempdir_.newwavname();
    } catch (const EFileError&) {
      tempwavname.clear();
    }
    opendialogdirectory = QString::fromStdString(dialogstartdirectory());
    PageControl1->setCurrentWidget(Histogram1);
    firstactivation = false;
    if (!argument_.isEmpty())
      PostMessageDrawDirect();
    else
      PostMessageOpenDirect();
  }
  repaint();
}

void TForm1::PostMessageOpenDirect() { QCoreApplication::postEvent(this, new TUserMessage(WM_OPENDIRECT)); }

void TForm1::PostMessageDrawDirect() { QCoreApplication::postEvent(this, new TUserMessage(WM_DRAWDIRECT)); }

void TForm1::customEvent(QEvent* e) {
  switch (TUserMessage::number(e)) {
  case WM_OPENDIRECT:
    WMOpenDirect();
    break;
  case WM_DRAWDIRECT:
    WMDrawDirect();
    break;
  default:
    QMainWindow::customEvent(e);
  }
}

void TForm1::WMOpenDirect() { Openthefile(QString()); }

void TForm1::WMDrawDirect() { Openthefile(argument_); }

void TForm1::OpenButtonClick() { Openthefile(QString()); }

void TForm1::Open1Click() { Openthefile(QString()); }

bool TForm1::runopendialog(QString& chosen) {
  return dialogs().openfile(this, opendialogfilter, opendialogdirectory, chosen);
}

void TForm1::Openthefile(const QString& name) {
  if (spectrumbusy) {
    requestspectrumstop();
    return;
  }
  repaint();
  QString choice = name;
  bool accepted = true;
  if (choice.isEmpty())
    accepted = runopendialog(choice);

  // Every page keeps describing this file until another one is analysed.
  const std::string previousname = wavfilename;
  const int32_t previousrate = samplerate;
  keptname_ = previousname;
  auto restoreprevious = [&] {
    checkedfile_.reset();
    discarddecoded(wavfilename);
    wavfilename = previousname;
    samplerate = previousrate;
  };

  bool opened = false;
  while (accepted) {
    wavfilename = choice.toStdString();
    if (checkcdwavfile(wavfilename)) {
      opened = true;
      break;
    }
    discarddecoded(wavfilename);
    // A file that could not be read is not told as one of another format:
    // the message names it and the cause, as the scanner's row does.
    dialogs().message(this, QStringLiteral("Error"),
                      checkerror_.empty() ? QStringLiteral("No cd wav format") : QString::fromStdString(checkerror_));
    accepted = runopendialog(choice);
  }
  if (!opened)
    restoreprevious();

  if (opened) {
    hide();
    try {
      analysefile();
    } catch (...) {
      // The error goes on to the application's report; the window shows
      // again as it was, not with figures of a part of this file.
      restoreprevious();
      show();
      raise();
      throw;
    }
    discarddecoded(previousname);
    spectrumready = false;
    spectrumbusy = false;
    setWindowTitle(choice);
  }
  keptname_ = wavfilename;
  show();
  raise();
  activateWindow();
}

void TForm1::discarddecoded(const std::string& name) {
  if (name.empty() || name == keptname_ || !tempdir_.exists() ||
      std::filesystem::path(name).parent_path() != std::filesystem::path(tempdir_.path()))
    return;
  std::error_code ec;
  std::filesystem::remove(name, ec);
}

bool TForm1::checkcdwavfile(std::string& filename) {
  checkerror_.clear();
  const std::string given = filename;
  if (iscompressedaudio(filename)) {
    // A stream that holds less than it states is told so before decoding,
    // in the scanner's words. One that cannot be read is left to ffmpeg to
    // tell on the console, as before.
    try {
      checkerror_ = compressedfileerror(filename);
    } catch (const std::exception&) {
    }
    if (!checkerror_.empty()) {
      samplerate = 44100;
      return false;
    }
  }
  filename = decompressifneeded(filename);
  TOpenedWav opened = opencdwav(filename);
  const TCdWavResult& result = opened.result;
  // A file that opened but could not be read (a bad sector, a share gone)
  // is told as such. One that cannot be opened at all (missing, a folder, a
  // device) is rejected as no cd wav. A decoding that failed left no file
  // of ours and has said why (decompressifneeded).
  if (result.check == TCdWavCheck::unreadable && filename == given && result.error.rfind("Unable to read", 0) == 0)
    checkerror_ = result.error;
  checkedfile_ = std::move(opened.file);  // the file checked is the file counted
  switch (result.check) {
  case TCdWavCheck::cdwav:
    samplerate = static_cast<int32_t>(result.header.samplerate);
    return true;
  case TCdWavCheck::nowalk:
    return false;  // samplerate stays as it was
  case TCdWavCheck::notcd:
  case TCdWavCheck::unreadable:
    break;
  }
  samplerate = 44100;
  return false;
}

std::string TForm1::decompressifneeded(const std::string& filename) {
  if (!iscompressedaudio(filename))
    return filename;
  if (!tempdir_.exists()) {
    tempdir_.create();
    tempwavname = tempdir_.newwavname();
  }
  // The name lives in our private folder, so the file under it is the one
  // the last decompression wrote; ffmpeg must find the name free. While that
  // file is the one the pages describe, it stays: should this one be
  // rejected, the window goes back to it.
  if (tempwavname == keptname_) {
    tempwavname = tempdir_.newwavname();
  } else {
    std::error_code ec;
    std::filesystem::remove(tempwavname, ec);
  }
  hide();
  // A failed decoding (a damaged frame stops ffmpeg at its checksum) leaves
  // no file: the check then says "No cd wav format", after the console has
  // shown ffmpeg's own words.
  decompressaudio(filename, tempwavname, this);  // shows this window again
  return tempwavname;
}

void TForm1::analysefile() {
  // Taken over only when the counting ends (a cancel included): after a
  // read error part-way the window must not present a part of the file as
  // its figures.
  std::unique_ptr<TWavFile> file = std::move(checkedfile_);
  if (!file)
    throw EFileError("No cd wav format");
  TAnalysis a = ::analysefile(*file, TAnalysisStages{}, breakformprogress());
  histleft = *a.histleft;
  histright = *a.histright;
  clippingmin = a.levels.min;
  clippingmax = a.levels.max;
  statistics();
  wavfile_ = std::move(file);
  if (breakform)
    breakform->hide();
}

void TForm1::statistics() {
  const THistogramStatistics s = calcstatistics(histleft, histright);
  lowestslot = s.lowestslot;
  highestslot = s.highestslot;
  mediumvalue = s.mediumvalue;
  rmsvalue = s.rmsvalue;
}

void TForm1::requestspectrumstop() { breakflag = true; }

void TForm1::seeclipping1Click() {
  // Before any file was analysed (or when the file has gone) there is nothing
  // to show: the viewer stays closed, and the user is told why.
  if (!Wavvieuwer)
    return;
  if (!Wavvieuwer->invoerclippingdata(clippingmin, clippingmax, samplerate, wavfilename)) {
    dialogs().message(this, QStringLiteral("Error"), QString::fromUtf8(Wavvieuwer->openerror().c_str()));
    return;
  }
  hide();
  struct TShowAgain {
    TForm1* form;
    ~TShowAgain() { form->show(); }
  } showagain{this};
  QCoreApplication::processEvents();
  Wavvieuwer->exec();
}

void TForm1::OscilloscoopbuttonClick() { seeclipping1Click(); }

void TForm1::RadioGroup1Click() { update(); }

void TForm1::RadioGroup2Click() { update(); }

void TForm1::PageControl1Change(int index) {
  if (PageControl1->widget(index) == Histogram1)
    Histogram1Show();
  else if (PageControl1->widget(index) == Spectrum1)
    Spectrum1Show();
}

void TForm1::Histogram1Show() {
  std::error_code ec;
  if (std::filesystem::exists(wavfilename, ec))
    PaintBox1->update();
}

void TForm1::Spectrum1Show() {
  std::error_code ec;
  if (std::filesystem::exists(wavfilename, ec)) {
    spectrumfailedfor_.clear();  // showing the page asks again after an error
    try {
      berekenspectrum();
    } catch (const std::exception& e) {
      reporterror(e);
      return;
    }
    PaintBox3->update();
  }
}

void TForm1::PaintBox1Paint(QPainter& painter) { tekenhistogram(painter); }

void TForm1::PaintBox3Paint(QPainter& painter) {
  // The computation lets the GUI process events, which a paint event must
  // not: a paint that finds the spectrum of this file neither ready nor
  // being computed (a new file opened while the page is shown) starts it
  // right after the paint instead. One request at a time, and none for a
  // file whose computation failed, or each error report would paint and ask
  // again.
  std::error_code ec;
  if (!spectrumready && !spectrumbusy && !spectrumqueued_ && wavfilename != spectrumfailedfor_ &&
      std::filesystem::exists(wavfilename, ec)) {
    spectrumqueued_ = true;
    QTimer::singleShot(0, this, [this] {
      spectrumqueued_ = false;
      try {
        berekenspectrum();
      } catch (const std::exception& e) {
        reporterror(e);
        return;
      }
      if (spectrumready)
        PaintBox3->update();
    });
  }
  tekenspectrum(painter);
}

void TForm1::tekenhistogram(QPainter& painter) {
  const THistogramColumns columns = histogramcolumns(histleft, histright, RadioGroup1->itemindex(),
                                                     RadioGroup2->itemindex(), lowestslot, highestslot);
  const float fullscale = drawhistogram(painter, columns, PaintBox1->width(), PaintBox1->height());
  setlabeltext(Label3, QString::number(columns.firstvalue));
  setlabeltext(Label4, QString::number(columns.lastvalue));
  setlabeltext(Label1, fullscaletext(fullscale));
  setlabeltext(Label2, QStringLiteral("0"));

  const TStatisticsTexts texts = statisticstexts(
      statisticsfigures(lowestslot, highestslot, mediumvalue, rmsvalue, clippingmin, clippingmax));
  setlabeltext(Label6, QString::fromStdString(texts.maximum));
  setlabeltext(Label8, QString::fromStdString(texts.minimum));
  setlabeltext(Label10, QString::fromStdString(texts.medium));
  setlabeltext(Label12, QString::fromStdString(texts.rms));
  setlabeltext(Label16, QString::fromStdString(texts.clippingmin));
  setlabeltext(Label18, QString::fromStdString(texts.clippingmax));
  // The labels repaint as soon as this paint event is over. Processing
  // events here, inside the paint event, could start a second paint of the
  // same box before this one has ended.
}

void TForm1::berekenspectrum() {
  std::error_code ec;
  if (!std::filesystem::exists(wavfilename, ec) || spectrumready || spectrumbusy)
    return;
  spectrumbusy = true;
  Open1->setEnabled(false);
  seeclipping1->setEnabled(false);
  Label19->setVisible(true);
  TProgress& progress = breakformprogress();
  auto unlock = [this] {
    Open1->setEnabled(true);
    seeclipping1->setEnabled(true);
    Label19->setVisible(false);
    spectrumbusy = false;
  };
  try {
    // The file the histogram was counted from, opened then: should another
    // file have been moved onto its name since, the pages still agree.
    if (!wavfile_)
      throw EFileError("No cd wav format");
    TAnalysisStages stages;
    stages.counts = false;
    stages.spectrum = true;
    const TAnalysis a = ::analysefile(*wavfile_, stages, progress);
    std::copy(a.spectrum.meandb.begin(), a.spectrum.meandb.end(), spectrummean.begin());
    std::copy(a.spectrum.maxdb.begin(), a.spectrum.maxdb.end(), spectrummax.begin());
  } catch (...) {
    // The arrays keep what they held: not ready. The error goes on to the
    // application's error report.
    unlock();
    spectrumready = false;
    spectrumfailedfor_ = wavfilename;
    throw;
  }
  unlock();
  spectrumready = true;  // a cancelled calculation too: it covers the blocks read
  QCoreApplication::processEvents();
}

void TForm1::tekenspectrum(QPainter& painter) {
  if (!spectrumready || spectrumbusy)
    return;
  const int width = PaintBox3->width();
  const int height = PaintBox3->height();
  const TSpectrumScale scale = spectrumscale(spectrummean.data(), spectrummax.data(), height);
  drawspectrum(painter, width, height, spectrummean.data(), spectrummax.data(), scale);
  setlabeltext(Label13, spectrumtoplabel(scale));
  setlabeltext(Label14, spectrumbottomlabel(scale));
  // Unlike a classic canvas, a paint event may not let the GUI process
  // events; it returns to the event loop at once instead.
}
