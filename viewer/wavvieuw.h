#pragma once
// The oscilloscope window: both channels of a stretch of the analysed file,
// one frame per pixel column, with the clipping values marked; stepping,
// jumping to a time, and the search for dense clipping.
#include "audio/wavheader.h"
#include "analysis/counting/clipsearch.h"
#include "viewer/wavwindow.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>
#include <string>

// An image control: a bitmap of the widget's own size that keeps its picture
// between paints.
class TImage : public QWidget {
public:
  explicit TImage(QWidget* parent = nullptr);
  // Created (white) on first use.
  QImage& picture();
  // Replaces the picture; repaints only when it changed.
  void setpicture(const QImage& image);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QImage picture_;
};

// Draws one channel of a view: white, a light red column behind every
// clipping value, the black trace on top. `values` holds the frames
// interleaved; `channel` 0 is left, 1 right. The image's width is the number
// of frames drawn.
void drawchannel(QImage& image, const std::vector<int16_t>& values, int channel, const TMinMax& mm,
                 const TClippingLevels& levels);

class TWavvieuwer : public QDialog {
  Q_OBJECT
public:
  explicit TWavvieuwer(QWidget* parent = nullptr);

  TImage *Image1, *Image2;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
  QPushButton *Button1, *Button2, *Button3, *Button4;
  QLineEdit *Edit2, *Edit4;

  std::string wavfilename;
  int32_t framecount = 0;         // stereo frames in the data chunk
  TClippingLevels levels;         // as the main window found them
  int32_t position = 0;           // first frame shown
  int32_t clippingareasize = 0;   // more clipping values than this in 64 frames is dense
  int32_t samplerate = 0;         // frames per second
  TWavFormat wavformat;

  // Takes over the analysis results of the main window. False when the file
  // cannot be shown (none analysed yet, gone, or not a CD WAV any more): the
  // window must then not open.
  bool invoerclippingdata(int32_t clippingmin, int32_t clippingmax, int32_t samplerate,
                          const std::string& wavfilename);
  bool initialyse();
  // Why the last invoerclippingdata gave false, as the user is told.
  const std::string& openerror() const { return openerror_; }

  void FormPaint();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Edit4KeyDown(int key);

  // W: frames shown, one per pixel column.
  int32_t windowwidth() const { return Image1->width(); }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  void buildcontrols();
  void setpositionfrom(const QString& seconds, int32_t step);
  void clearview();

  std::string openerror_;
};

extern TWavvieuwer* Wavvieuwer;
