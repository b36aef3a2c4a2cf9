#pragma once
// A 24-bit FLAC stream written to a file the caller made and holds open
// (a temporary name beside the output), by the decoder module's encoder
// (decodedaudio.h: openflacwriter). The stream's header carries its length
// and the MD5 of its samples once finish() has run.
//
// Every failed write (a full disk) throws EFileError with the system's
// reason; the file is then a part the caller removes.
#include <cstddef>
#include <cstdint>

class TFlacWriter {
public:
  virtual ~TFlacWriter() = default;
  // `frames` frames of the channels given at the start, interleaved, each
  // sample a 24-bit value (-8388608 to 8388607) in the low bits of its word.
  virtual void write(const int32_t* samples, std::size_t frames) = 0;
  // The last frames, and the header rewritten with the length and the MD5.
  // Syncing the file is the caller's.
  virtual void finish() = 0;
};
