// The pictures of docs/origin.md, drawn from two files of the corpus (a
// genuine render and a transcode of it): their long-term spectra, and the
// share of near-zero MDCT lines at every offset of the AAC and MP3 grids,
// as the origin check measures them. The spectrograms come from SoX
// (makefigures.sh).
//
// Usage: origin_figures GENUINE TRANSCODE-AAC TRANSCODE-MP3 OUTDIR
#include "analysis/spectrum/CooleyFFTunit.h"
#include "analysis/origin/origingrid.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// L + R of a file decoded by the ffmpeg program, 16-bit units.
std::vector<float> readmono(const std::string& name) {
  const std::string command = "ffmpeg -v error -i '" + name + "' -f s16le -ac 2 -ar 44100 -";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<float> mono;
  if (!pipe)
    return mono;
  int16_t frame[2];
  while (std::fread(frame, sizeof frame, 1, pipe) == 1)
    mono.push_back(static_cast<float>(frame[0]) + static_cast<float>(frame[1]));
  ::pclose(pipe);
  return mono;
}

// dB re a full-scale sine per bin of 21.5 Hz, averaged over every block.
std::vector<double> longtermspectrum(const std::vector<float>& mono) {
  constexpr int32_t n = 2048;
  TCooleyFFT fft(n);
  std::vector<float> block(n), re(n / 2 + 1), im(n / 2 + 1);
  std::vector<double> sum(n / 2 + 1, 0.0);
  int64_t blocks = 0;
  for (std::size_t start = 0; start + n <= mono.size(); start += n, ++blocks) {
    for (int32_t i = 0; i < n; ++i) {
      const double s = std::sin(3.141592653589793 * (i + 0.5) / n);
      block[i] = static_cast<float>(0.5 * mono[start + i] * s * s);
    }
    fft.transform(block.data(), re.data(), im.data());
    for (int32_t k = 0; k <= n / 2; ++k)
      sum[k] += static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
  }
  const double reference = std::pow(32767.0 * n / 4.0, 2);
  for (double& s : sum)
    s = 10.0 * std::log10(std::max(s / std::max<int64_t>(blocks, 1) / reference, 1e-30));
  return sum;
}

std::vector<double> gridprofile(const std::vector<float>& mono, TCodec codec) {
  TCodecGrid grid;
  for (int64_t block = 4; (block + 3) * 2048 <= static_cast<int64_t>(mono.size()); block *= 2)
    grid.addexcerpt(mono.data() + block * 2048, block * 2048);
  std::vector<double> p = grid.profile(codec);
  for (double& v : p)
    v *= 100.0;
  return p;
}

struct TSeries {
  QString name;
  QColor colour;
  std::vector<double> x, y;
};

void plot(const std::string& file, const QString& title, const QString& xlabel, const QString& ylabel,
          const std::vector<TSeries>& series, double x0, double x1, double y0, double y1, double xstep,
          double ystep) {
  const int w = 900, h = 420, left = 70, right = 20, top = 40, bottom = 50;
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font("DejaVu Sans", 10);
  p.setFont(font);
  const auto px = [&](double x) { return left + (x - x0) / (x1 - x0) * (w - left - right); };
  const auto py = [&](double y) { return top + (y1 - y) / (y1 - y0) * (h - top - bottom); };
  p.setPen(QColor(225, 225, 225));
  for (double x = x0; x <= x1 + 1e-9; x += xstep)
    p.drawLine(QPointF(px(x), top), QPointF(px(x), h - bottom));
  for (double y = y0; y <= y1 + 1e-9; y += ystep)
    p.drawLine(QPointF(left, py(y)), QPointF(w - right, py(y)));
  p.setPen(Qt::black);
  p.drawRect(QRectF(left, top, w - left - right, h - top - bottom));
  for (double x = x0; x <= x1 + 1e-9; x += xstep)
    p.drawText(QRectF(px(x) - 40, h - bottom + 4, 80, 18), Qt::AlignCenter, QString::number(x));
  for (double y = y0; y <= y1 + 1e-9; y += ystep)
    p.drawText(QRectF(0, py(y) - 9, left - 6, 18), Qt::AlignRight | Qt::AlignVCenter, QString::number(y));
  p.drawText(QRectF(left, h - 24, w - left - right, 20), Qt::AlignCenter, xlabel);
  p.save();
  p.translate(14, top + (h - top - bottom) / 2.0);
  p.rotate(-90);
  p.drawText(QRectF(-150, -10, 300, 20), Qt::AlignCenter, ylabel);
  p.restore();
  QFont bold = font;
  bold.setBold(true);
  p.setFont(bold);
  p.drawText(QRectF(left, 8, w - left - right, 24), Qt::AlignLeft | Qt::AlignVCenter, title);
  p.setFont(font);
  p.setClipRect(QRectF(left, top, w - left - right, h - top - bottom));
  int legend = 0;
  for (const TSeries& s : series) {
    p.setPen(QPen(s.colour, 1.3));
    for (std::size_t i = 1; i < s.x.size(); ++i)
      p.drawLine(QPointF(px(s.x[i - 1]), py(s.y[i - 1])), QPointF(px(s.x[i]), py(s.y[i])));
    p.setPen(QPen(s.colour, 3));
    const double ly = top + 14 + 18 * legend++;
    p.drawLine(QPointF(w - right - 300, ly), QPointF(w - right - 270, ly));
    p.setPen(Qt::black);
    p.drawText(QRectF(w - right - 262, ly - 9, 260, 18), Qt::AlignLeft | Qt::AlignVCenter, s.name);
  }
  p.end();
  if (!image.save(QString::fromStdString(file)))
    std::fprintf(stderr, "origin_figures: cannot write %s\n", file.c_str());
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: origin_figures GENUINE TRANSCODE-AAC TRANSCODE-MP3 OUTDIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const std::vector<float> genuine = readmono(argv[1]), aac = readmono(argv[2]), mp3 = readmono(argv[3]);
  const std::string out = argv[4];
  if (genuine.empty() || aac.empty() || mp3.empty()) {
    std::fprintf(stderr, "origin_figures: a file could not be read\n");
    return 2;
  }

  std::vector<TSeries> spectra = {{"genuine render", QColor(20, 90, 200), {}, {}},
                                  {"through MP3 192 kbit/s, decoded", QColor(210, 60, 30), {}, {}}};
  const std::vector<double> g = longtermspectrum(genuine), m = longtermspectrum(mp3);
  for (std::size_t k = 1; k < g.size(); ++k) {
    const double khz = k * 44100.0 / 2048 / 1000.0;
    spectra[0].x.push_back(khz), spectra[0].y.push_back(g[k]);
    spectra[1].x.push_back(khz), spectra[1].y.push_back(m[k]);
  }
  plot(out + "/origin-spectrum.png", "Long-term spectrum: the codec's low-pass is a wall held all through",
       "frequency (kHz)", "level per 21.5 Hz bin (dB re full-scale sine)", spectra, 0, 22.05, -160, -20, 2, 20);

  std::vector<TSeries> aacgrid = {{"genuine render", QColor(20, 90, 200), {}, {}},
                                  {"through AAC 256 kbit/s, decoded", QColor(210, 60, 30), {}, {}}};
  const std::vector<double> ga = gridprofile(genuine, TCodec::aac), ta = gridprofile(aac, TCodec::aac);
  for (std::size_t o = 0; o < ga.size(); ++o) {
    aacgrid[0].x.push_back(static_cast<double>(o)), aacgrid[0].y.push_back(ga[o]);
    aacgrid[1].x.push_back(static_cast<double>(o)), aacgrid[1].y.push_back(ta[o]);
  }
  const double aactop = std::ceil(*std::max_element(ta.begin(), ta.end()) / 10.0) * 10.0;
  plot(out + "/origin-grid-aac.png", "1024-line MDCT (AAC's window) at every offset: near-zero lines",
       "offset of the grid (samples, modulo 1024)", "lines near zero (% of those counted)", aacgrid, 0, 1024, 0,
       std::max(aactop, 10.0), 128, 10);

  std::vector<TSeries> mp3grid = {{"genuine render", QColor(20, 90, 200), {}, {}},
                                  {"through MP3 192 kbit/s, decoded", QColor(210, 60, 30), {}, {}}};
  const std::vector<double> gm = gridprofile(genuine, TCodec::mp3), tm = gridprofile(mp3, TCodec::mp3);
  for (std::size_t o = 0; o < gm.size(); ++o) {
    mp3grid[0].x.push_back(static_cast<double>(o)), mp3grid[0].y.push_back(gm[o]);
    mp3grid[1].x.push_back(static_cast<double>(o)), mp3grid[1].y.push_back(tm[o]);
  }
  const double mp3top = std::ceil(*std::max_element(tm.begin(), tm.end()) / 10.0) * 10.0;
  plot(out + "/origin-grid-mp3.png", "576-line MDCT (sine window) at every offset: near-zero lines",
       "offset of the grid (samples, modulo 576)", "lines near zero (% of those counted)", mp3grid, 0, 576, 0,
       std::max(mp3top, 10.0), 64, 10);
  return 0;
}
