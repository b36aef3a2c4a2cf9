#pragma once
// What every analysis pass reads: CD-layout frames, whatever the file holds.
// A frame is 4 bytes, the left then the right sample, each a little-endian
// signed 16-bit value. A WAV file in CD format is read as it lies on disk;
// other sources (decoded lossless files, 24-bit or mono PCM) convert to this
// layout as they deliver, so the counting, the runs, the areas and the
// spectrum have one input format.
#include <cstddef>
#include <cstdint>
#include <string>

class TFrameView;

struct TSourceInfo {
  std::string format = "wav";  // container as the user knows it: "wav", "flac", ...
  int32_t samplerate = 0;      // frames per second
  int32_t bits = 16;           // bits per sample stored in the file
  int32_t channels = 2;        // channels stored in the file (1 is delivered as 2 equal ones)
  bool floatingpoint = false;  // the file's samples are floating point (delivered as 16-bit)
  // Decoded from a lossy codec (MP3, AAC, Vorbis, Opus) to floating point,
  // delivered as 16-bit; `bits` is the decoder's width then.
  bool lossy = false;
  // Frames the source announces; the passes count what is really delivered.
  // -1 when not known before the end (some decoded streams).
  int64_t frames = 0;
};

class TFrameSource {
public:
  virtual ~TFrameSource() = default;
  virtual const TSourceInfo& info() const = 0;
  // Delivers `bytes` bytes of whole frames from the current position (a
  // multiple of 4 unless the source itself ends in a partial frame) and
  // advances past them; fewer only where the data end, 0 at the end. Throws (EFileError or a decoder error
  // naming the file, the reason and the position in seconds) when reading
  // fails: a short file is an end, a failing one is an error.
  virtual std::size_t read(unsigned char* dst, std::size_t bytes) = 0;
  // Back to the first frame, for a further pass over the same opened file.
  // The next pass delivers exactly the bytes of the first.
  virtual void rewind() = 0;
  // Back to the first frame for a pass that looks only at samples at or
  // below `low` or at or above `high` (the clipped ones). A source may then
  // deliver a stretch whose samples all lie strictly between the two as
  // copies of one of that stretch's own samples, where that spares it work
  // (a decoder need not decode again what it has seen hold no such sample).
  // The frames are as many as a plain pass delivers, and every sample at or
  // beyond a bound is where and what it is in a plain pass.
  virtual void rewindoutside(int32_t low, int32_t high) {
    (void)low;
    (void)high;
    rewind();
  }
  // Skips `frames` frames (fewer at the end); the frames skipped.
  virtual int64_t skip(int64_t frames) = 0;
  // The name the file was opened under, for messages.
  virtual const std::string& name() const = 0;
  // How far a pass is when `bytes` bytes of frames from the first one have
  // been read, from 0 to 1, for progress reports.
  virtual double fraction(int64_t bytes) const {
    return info().frames > 0 ? static_cast<double>(bytes) / (4.0 * static_cast<double>(info().frames)) : 0.0;
  }
  // The OR of the bits that narrowing to 16 bits dropped from every sample
  // delivered so far (TNarrowing::lowbits()); after a whole pass, those of
  // the whole file. 0 for a source of 8- or 16-bit samples.
  virtual uint16_t lowbits() const { return 0; }
  // Floating-point samples beyond full scale (above 1.0 or below -1.0, or
  // not a number) delivered so far: each is clipped by the conversion to 16
  // bits. A lossy decoder's count those at full scale too (1.0 or beyond,
  // -1.0 or below): its samples come from no integer grid, so one that
  // reaches the limit is the waveform meeting it. 0 for a source of integer
  // samples.
  virtual int64_t overs() const { return 0; }
  // Of those of a lossy decoder, the longest run of one channel's
  // consecutive samples: how a clipped master shows through a codec, which
  // rings around the flat top it cannot keep. 0 for every other source.
  virtual int64_t longestoverrun() const { return 0; }
  // The frames readable at any position without a pass (below), when the
  // source holds them so: a WAV file as it lies on disk. Null for a source
  // read in order only (decoded or converted frames); the clipping search
  // then reads it once more, through a window that slides along.
  virtual TFrameView* frameview() { return nullptr; }
  // The same frames at full resolution, for a program that writes samples
  // back (the repair): up to `frames` frames of two 32-bit samples each,
  // left then right (mono twice), every sample in the top bits of its word
  // (a 16-bit sample shifted left 16, a 24-bit one left 8), so that the
  // sample read() delivers is the word >> 16. The frames delivered; 0 at
  // the end. A pass reads either with read() or with readwide() from its
  // rewind on. By default the frames of read(), widened: a source that
  // narrows keeps the bits it would drop.
  virtual std::size_t readwide(int32_t* dst, std::size_t frames);
};

inline std::size_t TFrameSource::readwide(int32_t* dst, std::size_t frames) {
  // Read into the upper half of dst's own storage and widened front to
  // back: frame i's 4 bytes lie at 4 frames + 4 i, past every output byte
  // written before it, and are read before its own 8 are written.
  auto* bytes = reinterpret_cast<unsigned char*>(dst) + 4 * frames;
  const std::size_t got = read(bytes, 4 * frames) / 4;
  for (std::size_t i = 0; i < got; ++i) {
    const unsigned char* p = bytes + 4 * i;
    const auto l = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    const auto r = static_cast<int16_t>(static_cast<uint16_t>(p[2] | (p[3] << 8)));
    dst[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(l)) << 16);
    dst[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(r)) << 16);
  }
  return got;
}

// The frames as bytes at any position at or after the last one asked for:
// what the clipping search reads. Positions are bytes from the first frame.
class TFrameView {
public:
  virtual ~TFrameView() = default;
  // Up to n bytes from `pos` on (fewer at the end of the data); `got` says
  // how many. The pointer stays valid until the next call.
  virtual const unsigned char* view(int64_t pos, std::size_t n, std::size_t& got) = 0;
  // Bytes held from `pos` on without another read; a pointer from view()
  // at `pos` reaches that far.
  virtual std::size_t buffered(int64_t pos) const = 0;
  // Frames the data holds, for clamping a view to the last full window.
  virtual int64_t viewframes() const = 0;
};
