#pragma once
// Files decoded in-process by FFmpeg's libraries, delivered as CD-layout
// frames (see framesource.h): the lossless FLAC, Monkey's Audio, WavPack,
// AIFF, Wave64 and ALAC in an MP4 (.m4a) container, and the lossy MP3, AAC
// (.m4a, ADTS), Ogg Vorbis and Opus.
//
// The file is opened once, by TReadFile, and FFmpeg reads it only through
// callbacks on that descriptor: no protocol, no URL, no second open by name,
// no temporary file, no child process. Only the demuxers and decoders of
// those formats are allowed, and only the first audio stream is read (cover
// art and other streams are discarded).
//
// What is delivered: integer PCM of 8 to 32 bits, one or two channels, 8000
// to 384000 frames per second, narrowed as every source narrows
// (narrowing.h): a sample wider than 16 bits becomes its top 16 bits (an
// arithmetic shift, rounding towards minus infinity), 8-bit unsigned samples
// are centred and shifted left 8, and mono becomes two equal channels. A
// lossy codec's floating-point samples become floor(x * 32768) within the
// 16-bit range, those at or beyond full scale counted first (overs(),
// longestoverrun()): a decoded 1.02 is an over, not only a 32767. Anything
// else (floating point in a lossless file, more than two channels, other
// codecs, WavPack's lossy hybrid mode) is refused at opening with an
// EUnsupportedFormat whose text starts "lossy or unsupported format: ".
//
// Decoding errors part-way are EDecodeError naming the file, the decoder's
// reason and the position in seconds. Detected: a frame the decoder rejects
// (FLAC frames are CRC-checked), a gap in the stream's timestamps (frames the
// demuxer skipped over while resynchronising), fewer frames than the header
// announces (a cut-off file), a change of format part-way, and a read error.
// Not detected: damage the codec carries no check for and that still decodes
// (APE and ALAC frames without checksums, PCM in AIFF), and a cut at a frame
// boundary of a file that announces no length (a FLAC written as a stream,
// with 0 total samples). Of a lossy file, a cut is found where the demuxer
// states a length (an MP3's Xing header, an MP4's), to a tenth of a second;
// not in an Ogg file (whose length is its last page) nor in an ADTS stream.
// An Ogg page whose checksum fails is an error.
//
// Process-wide FFmpeg settings are made the first time a file is opened: its
// log output is silenced (its error lines since the last good frame become
// part of the decoder's reason instead), and no single allocation may exceed
// 64 MiB, so that a header's lying size field cannot claim gigabytes.
#include "audio/framesource.h"
#include "audio/narrowing.h"
#include "audio/sourceerrors.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class TAvSource : public TFrameSource {
public:
  // Opens, checks the format and decodes the first frame. Throws EFileError
  // (cannot open or read), EUnsupportedFormat, or EDecodeError.
  explicit TAvSource(const std::string& name);
  ~TAvSource() override;
  TAvSource(const TAvSource&) = delete;
  TAvSource& operator=(const TAvSource&) = delete;

  const TSourceInfo& info() const override { return info_; }
  std::size_t read(unsigned char* dst, std::size_t bytes) override;
  void rewind() override;
  // Spares the decoding of the packets whose blocks the first pass saw hold
  // no sample at or beyond the bounds (FLAC, WavPack, ALAC and PCM packets
  // decode independently; an APE file is decoded in full).
  void rewindoutside(int32_t low, int32_t high) override;
  int64_t skip(int64_t frames) override;
  const std::string& name() const override;
  uint16_t lowbits() const override { return narrowing_.lowbits(); }
  // 32-bit decoded samples (24-bit FLAC, WavPack, ALAC) whole; narrower
  // ones as read() gives them, widened.
  std::size_t readwide(int32_t* dst, std::size_t frames) override;
  int64_t overs() const override { return overs_.overs; }
  int64_t longestoverrun() const override { return overs_.longest; }
  // A lossy stream's length is only estimated (info().frames is -1): the
  // fraction of that estimate, short of the end.
  double fraction(int64_t bytes) const override;

  struct TDecoder;

  // A lossy decoder's samples at or beyond full scale, and their runs in
  // each channel.
  struct TOverCount {
    int64_t overs = 0;
    int64_t longest = 0;
    int64_t run[2] = {0, 0};
    int64_t countedto = 0;  // frames from the start counted so far
    bool mono = false;      // a mono sample stands for two, as its counts do
    static bool over(float x) { return !(x > -1.0f && x < 1.0f); }
    void add(float l, float r) {
      const bool ol = over(l);
      const bool orr = over(r);
      overs += (mono ? 2 * ol : ol + orr);
      run[0] = ol ? run[0] + 1 : 0;
      run[1] = orr ? run[1] + 1 : 0;
      longest = std::max({longest, run[0], run[1]});
    }
  };

private:
  // Converts the decoder's current frame into pending_. False at the end.
  bool fill();
  // Up to `bytes` bytes of pending_'s frames, filled as they run out.
  std::size_t deliver(unsigned char* dst, std::size_t bytes);
  // Back to the start with a fresh demuxer and decoder.
  void reopen(bool onethread);
  // Notes the extremes of the block just converted, for rewindoutside.
  void noteblock(int64_t pts);

  std::unique_ptr<TDecoder> decoder_;
  TSourceInfo info_;
  std::vector<unsigned char> pending_;  // converted frames not yet delivered
  std::size_t pendingpos_ = 0;
  bool primed_ = false;  // the decoder holds a frame not yet converted
  bool noting_ = false;  // the first pass notes each block's extremes
  bool wide_ = false;    // this pass reads with readwide: pending_ holds 8-byte frames
  TNarrowing narrowing_;
  TOverCount overs_;
};

// True when the file opens and its first audio stream is of a lossy codec
// (an ".m4a" holding AAC rather than ALAC); false when it is lossless or
// cannot be opened, so that its error shows when it is scanned.
bool holdslossyaudio(const std::string& name);

// FFmpeg's process-wide settings (its log silenced, the allocation bound),
// made once, for another user of its libraries in this process.
void prepareffmpeg();
