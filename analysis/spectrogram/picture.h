#pragma once
// An RGB picture in memory and what draws on it: rectangles, lines, text in
// a small bitmap font of our own (5 by 8 pixels a character, printable
// ASCII; other bytes show as '?'). No toolkit: the scanner draws its
// pictures without a display or a font library.
#include <cstdint>
#include <string>
#include <vector>

struct TRgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TRgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const TRgb& o) const { return !(*this == o); }
};

// The pixels are indices into a palette of the picture's own, of at most
// 256 colours: what a PNG of palette type stores as it is, a third of the
// bytes of RGB to draw, keep and pack. A spectrogram's scale has 240
// colours and its marks a few more; a colour beyond the 256th is drawn as
// the nearest one the palette holds.
class TPicture {
public:
  TPicture(int32_t width, int32_t height, TRgb background);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Row by row from the top, an index into palette() a pixel.
  const std::vector<uint8_t>& indices() const { return indices_; }
  const std::vector<TRgb>& palette() const { return palette_; }
  TRgb at(int32_t x, int32_t y) const;

  // The index of a colour, taken into the palette when new.
  uint8_t colourindex(TRgb c);
  // A row's indices from x on, for a drawer that keeps within the picture.
  uint8_t* row(int32_t y, int32_t x = 0) { return indices_.data() + static_cast<std::size_t>(y) * width_ + x; }

  // Each clipped to the picture.
  void set(int32_t x, int32_t y, TRgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
      return;
    *row(y, x) = colourindex(c);
  }
  void fill(int32_t x, int32_t y, int32_t w, int32_t h, TRgb c);
  void hline(int32_t x0, int32_t x1, int32_t y, TRgb c, int32_t dash = 0);  // dash: on and off run, 0 solid
  void vline(int32_t x, int32_t y0, int32_t y1, TRgb c);
  // Text with its top left at (x, y); the x after its last character.
  int32_t text(int32_t x, int32_t y, const std::string& s, TRgb c);
  // The same over a one-pixel dark outline, legible on any colour.
  int32_t outlinedtext(int32_t x, int32_t y, const std::string& s, TRgb c);
  // Another picture's pixels with their top left at (x, y).
  void paste(const TPicture& p, int32_t x, int32_t y);

  static constexpr int32_t charwidth = 6;  // 5 and a space
  static constexpr int32_t charheight = 8;
  static int32_t textwidth(const std::string& s) { return static_cast<int32_t>(s.size()) * charwidth; }

private:
  int32_t width_, height_;
  std::vector<uint8_t> indices_;
  std::vector<TRgb> palette_;
  // The last colour asked for: text and lines ask for one many times.
  TRgb last_{};
  uint8_t lastindex_ = 0;
  bool haslast_ = false;
};
