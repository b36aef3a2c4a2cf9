#include "audio/wavheader.h"

#include "audio/readfile.h"

#include <cstring>
#include <exception>

namespace {

// Reads one chunk header (id and size) at pos. A header cut short by the end
// of the file counts as no header: the walk ends there.
bool readchunkheader(TBufferedReader& in, char id[4], uint32_t& size) {
  unsigned char raw[8];
  const std::size_t got = in.read(raw, sizeof raw);
  std::memcpy(id, raw, got < 4 ? got : 4);
  if (got < 8)
    return false;
  size = le32(raw + 4);
  return true;
}

// Walks forward from the reader's position to the first chunk named `want`,
// skipping `size` bytes (and a pad byte) first and every other chunk after.
bool findchunkafter(TBufferedReader& in, const char* want, char id[4], int64_t& size) {
  for (;;) {
    in.seek(in.position() + padtoeven(size));
    uint32_t stored = 0;
    if (!readchunkheader(in, id, stored))
      return false;
    size = stored;
    if (sameid(id, want))
      return true;
  }
}

bool findchunk(TBufferedReader& in, const char* want, char id[4], int64_t& size) {
  size = 0;
  return findchunkafter(in, want, id, size);
}

} // namespace

bool sameid(const char id[4], const char* text) { return std::memcmp(id, text, 4) == 0; }

int64_t padtoeven(int64_t& size) {
  if (size % 2 != 0)
    size += 1;
  return size;
}

bool readwavheader(const std::string& name, TWavFormat& wavformat) {
  const TReadFile file(name);
  return readwavheader(file, wavformat);
}

bool readwavheader(const TReadFile& file, TWavFormat& wavformat) {
  // Header reads are small; a modest buffer keeps a file with many tiny chunks fast.
  TBufferedReader in(file, 0, INT64_MAX, 64 * 1024);

  unsigned char raw[16];
  std::size_t got = in.read(raw, 8);
  std::memcpy(wavformat.riffid, raw, got < 4 ? got : 4);
  const bool rf64 = got >= 8 && sameid(wavformat.riffid, "RF64");
  if (got < 8 || (!sameid(wavformat.riffid, "RIFF") && !rf64))
    return false;
  wavformat.riffsize = le32(raw + 4);
  got = in.read(raw, 4);
  std::memcpy(wavformat.waveid, raw, got);
  if (got < 4 || !sameid(wavformat.waveid, "WAVE"))
    return false;

  int64_t size = 0;
  if (rf64) {
    // "ds64" comes first: the RIFF size, the data size, the sample count.
    unsigned char ds64[8 + 24];
    if (in.read(ds64, sizeof ds64) < sizeof ds64 || std::memcmp(ds64, "ds64", 4) != 0 || le32(ds64 + 4) < 24)
      return false;
    wavformat.ds64datasize = static_cast<int64_t>(le64(ds64 + 16) & INT64_MAX);
    size = static_cast<int64_t>(le32(ds64 + 4)) - 24;  // the rest of its body, skipped by the walk
  }
  if (!findchunkafter(in, "fmt ", wavformat.fmtid, size))
    return false;
  wavformat.fmtsize = size;

  // The format block is read as 16 bytes whatever the body's size; a body
  // shorter than 16 bytes moves the position back to its end afterwards,
  // longer ones have their extension skipped.
  const int64_t bodystart = in.position();
  const int64_t bodyend = bodystart + padtoeven(wavformat.fmtsize);
  std::memset(raw, 0, sizeof raw);
  in.read(raw, 16);
  wavformat.audioformat = le16(raw);
  wavformat.channels = le16(raw + 2);
  wavformat.samplerate = le32(raw + 4);
  wavformat.byterate = le32(raw + 8);
  wavformat.blockalign = le16(raw + 12);
  wavformat.bitspersample = le16(raw + 14);
  if (wavformat.audioformat == 0xFFFE && wavformat.fmtsize >= 40) {
    unsigned char ext[24] = {};
    if (in.read(ext, sizeof ext) == sizeof ext && le16(ext) >= 22) {
      wavformat.extensible = true;
      wavformat.validbits = le16(ext + 2);
      wavformat.channelmask = le32(ext + 4);
      std::memcpy(wavformat.subformat, ext + 8, 16);
    }
  }
  in.seek(bodyend);

  if (!findchunk(in, "data", wavformat.dataid, size))
    return false;
  wavformat.datasize = static_cast<uint32_t>(size);
  wavformat.dataoffset = in.position();
  return true;
}

uint16_t effectiveformattag(const TWavFormat& f) {
  static const unsigned char ksdatatail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  if (f.audioformat != 0xFFFE)
    return f.audioformat;
  if (!f.extensible || std::memcmp(f.subformat + 2, ksdatatail, sizeof ksdatatail) != 0)
    return 0xFFFE;
  return le16(f.subformat);
}

bool iscdformat(const TWavFormat& f) {
  return sameid(f.riffid, "RIFF") && sameid(f.waveid, "WAVE") && sameid(f.fmtid, "fmt ") &&
         f.bitspersample == 16 && f.channels == 2;
}

TCdWavCheck cdwavcheck(bool walked, const TWavFormat& f) {
  if (!walked)
    return TCdWavCheck::nowalk;
  return iscdformat(f) ? TCdWavCheck::cdwav : TCdWavCheck::notcd;
}

TCdWavResult checkcdwav(const std::string& name) {
  TCdWavResult result;
  try {
    const TReadFile file(name);
    TWavFormat header;  // kept only when the walk ends without an error
    const bool walked = readwavheader(file, header);
    result.header = header;
    result.check = cdwavcheck(walked, header);
  } catch (const std::exception& e) {
    result.check = TCdWavCheck::unreadable;
    result.error = e.what();
  }
  return result;
}

std::string cdwavmessage(const TCdWavResult& result) {
  if (result.check == TCdWavCheck::unreadable && !result.error.empty())
    return result.error;
  return "No cd wav format";
}
