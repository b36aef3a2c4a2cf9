#pragma once
// The RIFF WAVE header walk and the CD-format gate (2 channels, 16 bits).
#include <cstdint>
#include <string>

class TReadFile;

struct TWavFormat {
  char riffid[4] = {};
  uint32_t riffsize = 0;     // read, never used
  char waveid[4] = {};
  char fmtid[4] = {};        // id of the last chunk header read looking for "fmt "
  int64_t fmtsize = 0;       // body size of the format chunk, padded to even
  uint16_t audioformat = 0;  // read, not tested
  uint16_t channels = 0;
  uint32_t samplerate = 0;   // frames per second
  uint32_t byterate = 0;     // read, not tested
  uint16_t blockalign = 0;
  uint16_t bitspersample = 0;
  // WAVE_FORMAT_EXTENSIBLE (format tag 0xFFFE with a body of 40 bytes or
  // more): the extension after the 16-byte block. Nothing else depends on it.
  bool extensible = false;
  uint16_t validbits = 0;           // significant bits of each sample
  uint32_t channelmask = 0;
  unsigned char subformat[16] = {}; // GUID; PCM is 00000001-0000-0010-8000-00AA00389B71
  char dataid[4] = {};       // id of the last chunk header read looking for "data"
  uint32_t datasize = 0;     // body size of the data chunk as stored (not padded)
  // An RF64 file ("RF64" in place of "RIFF") states its sizes in a "ds64"
  // chunk and leaves 0xFFFFFFFF in the 32-bit fields: the data chunk's size
  // from there, or -1 for a RIFF file.
  int64_t ds64datasize = -1;
  int64_t dataoffset = 0;    // file offset of the first sample byte
};

// Adds 1 to an odd size in place and returns it. 64-bit, so that a stored
// size of 0xFFFFFFFF pads to 2^32 instead of wrapping to 0.
int64_t padtoeven(int64_t& size);

// Walks the chunk list: true when the file starts with "RIFF"...."WAVE" and a
// "fmt " chunk is followed by a "data" chunk. Only headers and the 16-byte
// format block are read. Every walk ends: sizes are unsigned, positions only
// grow, and a header cut off by the end of the file ends the walk.
// Throws EFileError when the file cannot be opened.
bool readwavheader(const std::string& name, TWavFormat& wavformat);
// An RF64 file walks as well (riffid "RF64"); the CD-format gate, which asks
// for "RIFF", still refuses it, so the window reads RIFF files only.
// The same walk on a file already open.
class TReadFile;
bool readwavheader(const TReadFile& file, TWavFormat& wavformat);

// The format tag the samples are really in: the sub-format's tag for an
// extensible file whose GUID has the standard tail, else the header's tag.
uint16_t effectiveformattag(const TWavFormat& wavformat);

// True when the header passes the CD-format tests, in their order: "RIFF",
// "WAVE", "fmt ", 16 bits per sample, 2 channels.
bool iscdformat(const TWavFormat& wavformat);

enum class TCdWavCheck {
  cdwav,       // a 2-channel 16-bit RIFF WAVE file
  nowalk,      // not RIFF/WAVE, or no "fmt " followed by "data"
  notcd,       // a WAV file of another channel count or sample width
  unreadable,  // the file could not be opened or read
};

struct TCdWavResult {
  TCdWavCheck check = TCdWavCheck::unreadable;
  TWavFormat header;
  std::string error;  // the reason when unreadable
};

// The answer of the walk (`walked`: readwavheader's result) and the header.
TCdWavCheck cdwavcheck(bool walked, const TWavFormat& wavformat);

// The gate both programs use before analysing a file: opencdwav's answer
// (audio/wavfile.h), without keeping the file open.
TCdWavResult checkcdwav(const std::string& name);

// The text a user sees for a failed check: "No cd wav format", or the reason
// the file could not be read.
std::string cdwavmessage(const TCdWavResult& result);

// Frames the data chunk holds (whole 4-byte frames of a CD-format file).
inline int64_t framesindata(const TWavFormat& f) { return static_cast<int64_t>(f.datasize) / 4; }

bool sameid(const char id[4], const char* text);
