#include "audio/opensource.h"

#include "audio/decodedaudio.h"
#include "audio/flacextent.h"
#include "audio/pcmwavsource.h"
#include "audio/readfile.h"
#include "audio/sourceerrors.h"
#include "audio/wavfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// "1.70"
std::string secondstwo(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

EFileError cutshort(double presentseconds, double statedseconds) {
  return EFileError("cut short: " + secondstwo(presentseconds) + " s of " + secondstwo(statedseconds) +
                    " s present");
}

// The data chunk as a library check needs it: a size a streaming writer left
// as it began (0xFFFFFFFF, or 0 with samples after it) runs to the end of the
// file; a file that ends before its stated size is damaged, and counting
// what is there would call a fraction of the recording clean.
void checkwavsize(TWavFile& wav) {
  const TWavFormat& h = wav.header();
  const int64_t present = std::max<int64_t>(0, wav.file().size() - h.dataoffset);
  const bool rf64sized = h.datasize == UINT32_MAX && h.ds64datasize > 0;
  const int64_t stated = rf64sized ? h.ds64datasize : static_cast<int64_t>(h.datasize);
  if (!rf64sized && (h.datasize == UINT32_MAX || (h.datasize == 0 && present > 0))) {
    wav.readtoend();
  } else if (present < stated) {
    const double framebytes = h.blockalign > 0 ? h.blockalign : 4.0;
    const double rate = h.samplerate > 0 ? h.samplerate : 1.0;
    throw cutshort(static_cast<double>(present) / framebytes / rate, static_cast<double>(stated) / framebytes / rate);
  }
}

// A WAV file of another shape is read from the file the check opened, never
// from the name again.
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

std::unique_ptr<TFrameSource> opendecoded(const std::string& name) {
  const std::string error = compressedfileerror(name);
  if (!error.empty())
    throw EFileError(error);
  return opendecodedsource(name);
}

} // namespace

std::string compressedfileerror(const std::string& name) {
  const TReadFile file(name);
  unsigned char head[4] = {};
  if (file.readAt(0, head, sizeof head) < sizeof head || std::memcmp(head, "fLaC", 4) != 0)
    return std::string();
  const TFlacExtent extent = flacextent(file);
  if (!extent.cutshort())
    return std::string();
  const double rate = extent.samplerate;
  return cutshort(static_cast<double>(extent.presentsamples) / rate, static_cast<double>(extent.totalsamples) / rate)
      .what();
}

std::unique_ptr<TFrameSource> openaudiosource(const std::string& name) {
  switch (audiocontent(name)) {
  case TAudioContent::wav:
  case TAudioContent::rf64:
    return openwav(name);
  case TAudioContent::decoded:
    return opendecoded(name);
  case TAudioContent::unknown:
    break;
  }
  if (isdecodedaudio(name) || isdecodedlossyname(name))
    return opendecoded(name);
  if (islossyaudio(name))
    throw unsupportedformat(lowerextension(name));
  return openwav(name);
}

void checkleftchannel(TFrameSource& source, int64_t countedframes, int64_t silentframes) {
  if (countedframes != 0 || silentframes == 0)
    return;
  source.rewind();
  std::vector<unsigned char> block(1 << 16);
  for (std::size_t got; (got = source.read(block.data(), block.size())) > 0;)
    for (std::size_t i = 2; i + 1 < got; i += 4)
      if (block[i] != 0 || block[i + 1] != 0)
        throw EFileError("left channel silent throughout: nothing counted");
}
