#pragma once
// How much of a FLAC stream a file holds, read off its frames without
// decoding them: STREAMINFO states the stream's length in samples, and every
// frame header its first sample. A file cut off (a download or a copy that
// stopped) keeps its STREAMINFO, so the length it promises and the frames it
// still holds can be told apart before anything is decoded.
#include <cstdint>

class TReadFile;

struct TFlacExtent {
  bool known = false;       // the stream states its length and rate, and the frames could be read
  int64_t totalsamples = 0; // per channel, as STREAMINFO states it
  int64_t presentsamples = 0; // up to the end of the last whole frame, checked by its CRC
  int32_t samplerate = 0;
  bool cutshort() const { return known && presentsamples < totalsamples; }
};

// For a file that starts "fLaC". Reads the metadata blocks and at most the
// last few MiB; a frame counts as present when its header's CRC-8 and its
// CRC-16 hold.
TFlacExtent flacextent(const TReadFile& file);
