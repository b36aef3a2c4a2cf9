#pragma once
// What the decoder module offers the program that loads it (decodedaudio.h):
// one C entry point returning a table. The module is built from the same
// sources as the program; the version guards against a stale module left
// beside a newer program.
#include "audio/avdigest.h"
#include "audio/flacwriter.h"
#include "audio/framesource.h"

#include <memory>
#include <string>

struct TDecoderEntry {
  // 2: TFrameSource gained lowbits() and frameview(), which a module of
  // version 1 does not have in its tables.
  // 3: the audio's digest.
  // 4: TFrameSource gained readwide().
  // 5: lossy codecs, and TFrameSource gained longestoverrun().
  // 6: the FLAC writer.
  static constexpr int currentversion = 6;
  int version;
  std::unique_ptr<TFrameSource> (*open)(const std::string& name);
  bool (*holdslossyaudio)(const std::string& name);
  TAudioDigest (*audiodigest)(const std::string& name, bool decode);
  std::unique_ptr<TFlacWriter> (*flacwriter)(int fd, const std::string& name, int32_t channels, int32_t samplerate);
};

#define CLIPSCOPE_DECODER_ENTRY "clipscope_decoderentry"
extern "C" const TDecoderEntry* clipscope_decoderentry();
