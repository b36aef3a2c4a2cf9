// Spectrogram: a picture of each file's levels over time (--spectrogram
// DIR), written as the files are done. It fills no column and stores
// nothing: the picture is drawn from the result once, on the worker that
// analysed the file (cli/spectrogramfiles), and the report's page takes a
// small copy of it (cli/reportspectrogram).
#include "figurefamily.h"

#include <memory>

namespace {

void take(TAnalysis& a, TScanResult& r) {
  if (a.spectrogram)
    r.spectrogram = std::make_shared<const TSpectrogram>(std::move(*a.spectrogram));
}

// A picture, never kept: nothing in the stored form.
void write(TStoreWriter&, const TScanResult&) {}
void read(TStoreReader&, TScanResult&) {}

std::string applyspectrogram(TCommandLine& cl, const std::string& value) {
  if (value.empty())
    return "--spectrogram needs a folder";
  cl.spectrogramdir = value;
  cl.analysis.spectrogram = true;
  return std::string();
}

} // namespace

const TFigureFamily& spectrogramfigures() {
  static const TFigureFamily family = [] {
    TFigureFamily f;
    f.name = "spectrogram";
    f.option = &TScanOptions::spectrogram;
    // No key name: the pictures change no result the cache keeps.
    f.options = {{"--spectrogram DIR", "--spectrogram", 0, true,
                  "also draw a spectrogram of every analysed file into DIR/PATH.png (PATH as listed, without a "
                  "leading \"/\", \"..\" spelt %2E%2E): time across the whole file, frequency up to the Nyquist "
                  "frequency, the level in a colour scale from 0 to -120 dB, the clipping areas marked below the "
                  "time axis and with --origin the bandwidth (a brick wall as such) and the rate a file was "
                  "upsampled from; the name, verdict and origin above it. And per folder a contact sheet of its "
                  "tracks, DIR/FOLDER/album.png. Measured in the same pass as the counting. Each picture is written "
                  "under a temporary name and renamed; a file of that name that clipscope-scan did not write is "
                  "left alone (an error, status 2). With --html the report shows the spectrogram of the first 500 "
                  "lossy, undecided, upsampled or clipped files when they are opened. With --cache every file is "
                  "read for its picture, and its result stored",
                  {}, nullptr, nullptr, applyspectrogram}};
    f.take = take;
    f.write = write;
    f.read = read;
    return f;
  }();
  return family;
}
