#include "opensource.h"

#include "audio/decodedaudio.h"
#include "audio/pcmwavsource.h"
#include "audio/sourceerrors.h"
#include "audio/wavfile.h"

#include <algorithm>
#include <cstdio>

namespace {

// "1.70"
std::string secondstwo(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// The data chunk as a library check needs it: a size a streaming writer left
// as it began (0xFFFFFFFF, or 0 with samples after it) runs to the end of the
// file; a file that ends before its stated size is damaged, and counting
// what is there would call a fraction of the recording clean.
void checkwavsize(TWavFile& wav) {
  const TWavFormat& h = wav.header();
  const int64_t present = std::max<int64_t>(0, wav.file().size() - h.dataoffset);
  if (h.datasize == UINT32_MAX || (h.datasize == 0 && present > 0)) {
    wav.readtoend();
  } else if (present < static_cast<int64_t>(h.datasize)) {
    const double framebytes = h.blockalign > 0 ? h.blockalign : 4.0;
    const double rate = h.samplerate > 0 ? h.samplerate : 1.0;
    throw EFileError("cut short: " + secondstwo(static_cast<double>(present) / framebytes / rate) + " s of " +
                     secondstwo(static_cast<double>(h.datasize) / framebytes / rate) + " s present");
  }
}

// A WAV file in CD format is the window's own TWavFile, so the figures are
// the window's; a WAV file of another shape is read from the file that check
// opened, never from the name again.
std::unique_ptr<TFrameSource> openwav(const std::string& name) {
  TOpenedWav opened = opencdwav(name);
  if (opened.file) {
    checkreadrate("WAV", opened.file->header().samplerate);
    checkwavsize(*opened.file);
    return std::move(opened.file);
  }
  // A format block too short to describe samples, or no channels at all, is
  // no WAV file of any shape.
  const TWavFormat& f = opened.result.header;
  if (opened.result.check == TCdWavCheck::notcd && f.fmtsize >= 16 && f.channels > 0) {
    checkwavsize(*opened.notcdfile);
    return std::make_unique<TPcmWavSource>(std::move(opened.notcdfile));
  }
  throw EFileError(cdwavmessage(opened.result));
}

} // namespace

std::unique_ptr<TFrameSource> openaudiosource(const std::string& name) {
  switch (audiocontent(name)) {
  case TAudioContent::wav:
    return openwav(name);
  case TAudioContent::rf64:
    throw unsupportedformat("RF64 WAV (a WAV file over 4 GiB)");
  case TAudioContent::decoded:
    return opendecodedsource(name);
  case TAudioContent::unknown:
    break;
  }
  if (isdecodedaudio(name))
    return opendecodedsource(name);
  if (islossyaudio(name))
    throw unsupportedformat(lowerextension(name));
  return openwav(name);
}
