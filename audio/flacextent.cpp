#include "audio/flacextent.h"

#include "audio/readfile.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

struct TFrameHeader {
  int64_t firstsample = 0;
  int64_t blocksize = 0;
};

uint8_t crc8(const unsigned char* p, std::size_t n) {
  uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint16_t crc16(uint16_t crc, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// The frame header at p (n bytes readable), as the FLAC format lays it out:
// sync, block size and rate codes, channels, sample size, the UTF-8-coded
// frame or sample number, the optional explicit size and rate, CRC-8.
bool parseframeheader(const unsigned char* p, std::size_t n, int64_t fixedblock, TFrameHeader& h) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
    return false;
  const bool variable = (p[1] & 1) != 0;
  const int bscode = p[2] >> 4, srcode = p[2] & 15, chcode = p[3] >> 4;
  if (bscode == 0 || srcode == 15 || chcode >= 11 || (p[3] & 1) != 0)
    return false;
  // The number's first byte says in its leading ones how many follow.
  std::size_t i = 4;
  int ones = 0;
  while (ones < 8 && (p[i] & (0x80 >> ones)))
    ++ones;
  if (ones == 1 || ones == 8)
    return false;
  const int extra = ones == 0 ? 0 : ones - 1;
  uint64_t number = p[i] & (0x7Fu >> ones);
  ++i;
  for (int k = 0; k < extra; ++k, ++i) {
    if (i >= n || (p[i] & 0xC0) != 0x80)
      return false;
    number = (number << 6) | (p[i] & 0x3F);
  }
  int64_t blocksize = 0;
  if (bscode == 1)
    blocksize = 192;
  else if (bscode <= 5)
    blocksize = 576 << (bscode - 2);
  else if (bscode == 6)
    blocksize = (i < n ? p[i] : 0) + 1, i += 1;
  else if (bscode == 7)
    blocksize = (i + 1 < n ? (p[i] << 8 | p[i + 1]) : 0) + 1, i += 2;
  else
    blocksize = 256 << (bscode - 8);
  if (srcode == 12)
    i += 1;
  else if (srcode == 13 || srcode == 14)
    i += 2;
  if (i >= n || crc8(p, i) != p[i])
    return false;
  h.blocksize = blocksize;
  h.firstsample = variable ? static_cast<int64_t>(number) : static_cast<int64_t>(number) * fixedblock;
  return true;
}

uint32_t be24(const unsigned char* p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }

} // namespace

TFlacExtent flacextent(const TReadFile& file) {
  TFlacExtent extent;
  const int64_t size = file.size();
  // The metadata blocks: STREAMINFO first, then any others up to the last.
  unsigned char block[38];
  int64_t pos = 4;
  int64_t maxblock = 0, maxframe = 0;
  bool streaminfo = false;
  for (bool last = false; !last;) {
    if (file.readAt(pos, block, 4) < 4) {
      // Cut off in the metadata: no frame at all, and said so when the
      // stream's length was read.
      extent.known = streaminfo && extent.totalsamples > 0 && extent.samplerate > 0;
      return extent;
    }
    last = (block[0] & 0x80) != 0;
    const int64_t length = be24(block + 1);
    if ((block[0] & 0x7F) == 0 && length >= 34) {
      if (file.readAt(pos + 4, block + 4, 34) < 34)
        return extent;
      const unsigned char* s = block + 4;
      maxblock = s[2] << 8 | s[3];
      maxframe = be24(s + 7);
      extent.samplerate = static_cast<int32_t>(be24(s + 10) >> 4);
      extent.totalsamples = (static_cast<int64_t>(s[13] & 0x0F) << 32) | (static_cast<int64_t>(s[14]) << 24) |
                            (s[15] << 16) | (s[16] << 8) | s[17];
      streaminfo = true;
    }
    pos += 4 + length;
  }
  // A stream that does not state its length (a live encoder's) cannot be
  // told short.
  if (!streaminfo || extent.totalsamples <= 0 || extent.samplerate <= 0 || maxblock <= 0)
    return extent;
  const int64_t audiostart = pos;
  if (audiostart >= size) {
    extent.known = true;  // every frame is gone
    return extent;
  }
  // The last frames: a few of the largest the stream has, and at least 1 MiB.
  const int64_t window = std::max<int64_t>(1 << 20, 4 * std::max<int64_t>(maxframe, 0) + 64);
  const int64_t start = std::max(audiostart, size - window);
  std::vector<unsigned char> tail(static_cast<std::size_t>(size - start));
  tail.resize(file.readAt(start, tail.data(), tail.size()));
  std::vector<std::size_t> heads;
  std::vector<TFrameHeader> headers;
  for (std::size_t i = 0; i + 1 < tail.size(); ++i) {
    TFrameHeader h;
    if (tail[i] == 0xFF && parseframeheader(tail.data() + i, std::min<std::size_t>(tail.size() - i, 16), maxblock, h) &&
        h.firstsample < extent.totalsamples) {
      heads.push_back(i);
      headers.push_back(h);
    }
  }
  // Where a frame may end: at the next header, at a tag after the last
  // frame (ID3v1, APEv2, ID3v2), or at the end of the file.
  std::vector<std::size_t> ends(heads);
  const std::string_view text(reinterpret_cast<const char*>(tail.data()), tail.size());
  for (const std::string_view tag : {std::string_view("TAG"), std::string_view("APETAGEX"), std::string_view("ID3")})
    for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1))
      ends.push_back(at);
  ends.push_back(tail.size());
  std::sort(ends.begin(), ends.end());
  // The last frame whose CRC-16 holds up to one of those: whatever follows
  // it (a frame cut off, a tag) holds no sample.
  for (std::size_t k = heads.size(); k-- > 0;) {
    uint16_t crc = 0;
    std::size_t from = heads[k];
    const auto first = std::upper_bound(ends.begin(), ends.end(), heads[k]);
    // A false sync word or tag name inside a frame may stand before its
    // end, seldom many.
    for (auto e = first; e != ends.end() && e - first < 16; ++e) {
      const std::size_t to = *e;
      crc = crc16(crc, tail.data() + from, to - from);
      from = to;
      if (crc == 0 && to - heads[k] > 2) {
        extent.known = true;
        extent.presentsamples = std::min(extent.totalsamples, headers[k].firstsample + headers[k].blocksize);
        return extent;
      }
    }
  }
  // No whole frame in the tail: known only when the tail reaches back to
  // the first frame.
  extent.known = start == audiostart;
  return extent;
}
