// The scanner's figure families, in the order their options, columns and
// stored members come. A new family is its folder under analysis/, its
// registration file here, and its line in this list.
#include "figurefamily.h"

#include <algorithm>

const TFigureFamily& countingfigures();
const TFigureFamily& spectrumfigures();
const TFigureFamily& loudnessfigures();
const TFigureFamily& dynamicsfigures();
const TFigureFamily& originfigures();
const TFigureFamily& spectrogramfigures();
const TFigureFamily& tagsfigures();

const std::vector<const TFigureFamily*>& figurefamilies() {
  // A line a family, so that adding one is a line.
  // clang-format off
  static const std::vector<const TFigureFamily*> families = {
      &countingfigures(),
      &spectrumfigures(),
      &loudnessfigures(),
      &dynamicsfigures(),
      &originfigures(),
      &spectrogramfigures(),
      &tagsfigures(),
  };
  // clang-format on
  return families;
}

const std::vector<TPlacedAlbumFigure>& albumfigures() {
  static const std::vector<TPlacedAlbumFigure> figures = [] {
    std::vector<const TFigureFamily*> families = figurefamilies();
    std::stable_sort(families.begin(), families.end(),
                     [](const TFigureFamily* a, const TFigureFamily* b) { return a->albumplace < b->albumplace; });
    std::vector<TPlacedAlbumFigure> out;
    for (const TFigureFamily* f : families)
      for (const TAlbumFigure& figure : f->albumfigures)
        out.push_back({&figure, f});
    return out;
  }();
  return figures;
}
