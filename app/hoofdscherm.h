#pragma once
// The main window: Histogram and Spectrum pages, the Statistics box, the open
// flow, and the hand-over to the oscilloscope window.
#include "app/controls.h"
#include "audio/tempwav.h"
#include "audio/wavfile.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QAction;

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  // `argument` is the first command-line argument, empty when none was given.
  explicit TForm1(const QString& argument = QString(), QWidget* parent = nullptr);
  ~TForm1() override;

  // Components, named as the layout names them.
  QPushButton* OpenButton;
  QPushButton* Oscilloscoopbutton;
  QAction* Open1;
  QAction* seeclipping1;
  QTabWidget* PageControl1;
  QWidget* Histogram1;
  TPaintBox* PaintBox1;
  QLabel *Label1, *Label2, *Label3, *Label4;
  TRadioGroup *RadioGroup1, *RadioGroup2;
  QGroupBox* GroupBox1;
  QLabel *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11, *Label12;
  QLabel *Label15, *Label16, *Label17, *Label18;
  QWidget* Spectrum1;
  TPaintBox* PaintBox3;
  QLabel *Label13, *Label14, *Label19, *Label20;
  QString opendialogfilter;     // the filter of OpenDialog1
  QString opendialogdirectory;  // its initial directory, set on first activation

  // Analysis data of the file under analysis; all zero at creation.
  std::string wavfilename;
  std::string tempwavname;
  std::array<int32_t, 65536> histleft{};   // slot i counts the sample value i - 32768
  std::array<int32_t, 65536> histright{};
  std::array<float, 513> spectrummean{};
  std::array<float, 513> spectrummax{};
  int32_t samplerate = 0;
  int32_t lowestslot = 0;
  int32_t highestslot = 0;
  int32_t clippingmin = 0;  // slot of the negative clipping level, or -1
  int32_t clippingmax = 0;  // slot of the positive clipping level, or -1
  float mediumvalue = 0;
  float rmsvalue = 0;
  bool spectrumready = false;
  bool spectrumbusy = false;
  bool firstactivation = false;

  // The private folder that holds tempwavname; made on first activation.
  const TPrivateTempDir& tempdir() const { return tempdir_; }

  bool checkcdwavfile(std::string& filename);
  void Openthefile(const QString& name);
  void statistics();
  void tekenhistogram(QPainter& painter);
  void berekenspectrum();
  void tekenspectrum(QPainter& painter);

  void FormActivate();
  void OpenButtonClick();
  void Open1Click();
  void seeclipping1Click();
  void OscilloscoopbuttonClick();
  void RadioGroup1Click();
  void RadioGroup2Click();
  void Histogram1Show();
  void Spectrum1Show();
  void PaintBox1Paint(QPainter& painter);
  void PaintBox3Paint(QPainter& painter);

protected:
  bool event(QEvent* e) override;
  void customEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  void FormCreate();
  void FormDestroy();
  void WMOpenDirect();
  void WMDrawDirect();
  void PostMessageOpenDirect();
  void PostMessageDrawDirect();
  void PageControl1Change(int index);
  void buildcontrols();
  void buildhistogrampage();
  void buildspectrumpage();
  void buildbottom(QWidget* client);
  bool runopendialog(QString& chosen);
  std::string decompressifneeded(const std::string& filename);
  // Deletes `name` when it is a decoding of ours that no page describes.
  void discarddecoded(const std::string& name);
  void analysefile();
  void requestspectrumstop();

  QString argument_;
  TPrivateTempDir tempdir_;
  bool spectrumqueued_ = false;     // a paint has asked for berekenspectrum
  std::string spectrumfailedfor_;   // the file whose spectrum last failed
  std::string keptname_;            // the file the pages describe while another is tried
  std::string checkerror_;          // why the last check could not read the file, or empty
  std::unique_ptr<TWavFile> checkedfile_;  // opened by the check, for the counting
  std::unique_ptr<TWavFile> wavfile_;      // the file the pages describe, opened once
};

extern TForm1* Form1;

// The file dialog's first folder: home + "Music/", else home + "Muziek/",
// else home itself; home is $HOME (with "/") or the temporary directory.
std::string dialogstartdirectory();
