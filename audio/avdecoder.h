#pragma once
// The FFmpeg side of TAvSource: one demuxer and one decoder on the file that
// TAvSource opened, and what a pass may leave undecoded. Private to
// avsource.cpp, avdecoder.cpp and avdigest.cpp (which opens a file through
// the same openinput): nothing else includes FFmpeg's headers.
#include "audio/avsource.h"
#include "audio/readfile.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct TAvSource::TDecoder {
  // Opens the file; FFmpeg is set up on the first call (see avsource.h).
  explicit TDecoder(const std::string& name);
  ~TDecoder() { close(); }
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  TReadFile file;
  int64_t iopos = 0;
  std::exception_ptr ioerror;  // thrown inside a callback, rethrown outside FFmpeg
  std::string lastlog;
  // Lines of the decoder's own threads. They decode ahead of what has been
  // delivered, so a good frame does not clear them: with every check an
  // error, a line here is the reason of the failure to come.
  std::mutex workermutex;
  std::string workerlog;

  void addworkerline(const std::string& text);
  // The reason FFmpeg gave: this thread's lines, then the workers'.
  std::string decoderlog();

  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  AVStream* stream = nullptr;
  std::string container;  // "flac", "m4a", ...
  bool lossy = false;     // MP3, AAC, Vorbis or Opus: decoded to floating point
  bool draining = false;
  bool checkedpacket = false;
  std::string demuxfailure;  // why the demuxer stopped short, told once the decoder is drained

  // What a pass looking only beyond two bounds may leave undecoded (see
  // TAvSource::rewindoutside). The first pass notes each decoded block's
  // extremes; a later pass, on one thread so that each packet's block comes
  // out before the next packet is read, passes over a packet whose block
  // held nothing beyond the bounds and returns it as spared.
  struct TBlock {
    int64_t pts;  // the packet's, which its block carries
    int32_t frames;
    int16_t low;
    int16_t high;
  };
  // A bound on the notes, so that a stream of tiny packets cannot make them
  // grow with the file: 16 MiB, some 30 hours of CD-format FLAC. Past it, a
  // later pass decodes everything.
  static constexpr std::size_t maxblocks = std::size_t{1} << 20;
  std::vector<TBlock> blocks;
  int64_t packets = 0;          // packets of the stream sent or spared in this pass
  bool onethread = false;
  const TBlock* spareable = nullptr;  // the first pass's blocks, when sparing
  std::size_t spareablecount = 0;
  int32_t sparelow = 0;
  int32_t sparehigh = 0;
  const TBlock* spared = nullptr;  // set when next() returns a spared block

  int32_t rate = 0;
  int32_t channels = 0;
  int samplefmt = AV_SAMPLE_FMT_NONE;
  int64_t announced = -1;  // frames the header announces
  int64_t estimated = -1;  // a lossy stream's length as its demuxer states it, to 0.1 s
  int64_t decoded = 0;     // frames the decoder has delivered so far
  int64_t ptsorigin = AV_NOPTS_VALUE;  // the first stamp minus the frames before it, in frames

  // FFmpeg's I/O, on `file` alone: reads and seeks at iopos, and no other
  // file opened beside it. An exception of TReadFile's is kept in ioerror
  // and rethrown by rethrowio once FFmpeg has returned.
  static int readpacket(void* opaque, uint8_t* buf, int size);
  static int64_t seekpacket(void* opaque, int64_t offset, int whence);
  static int refuseopen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
  void rethrowio();
  // EDecodeError at the frames decoded so far, with the reason; an I/O
  // error of the file's goes first.
  [[noreturn]] void fail(const std::string& reason);
  std::string codereason(int code);
  [[noreturn]] void failcode(int code);
  [[noreturn]] void unsupported(const std::string& what);
  // Frees every FFmpeg object; the file stays open.
  void close();

  // The container and its first audio stream, from the start of the file;
  // refuses what is not one of our lossless or lossy codecs. With `digest`
  // a WAV file is let through too (avdigest.cpp).
  void openinput(bool digest = false);

  // The decoder, then the first frame, which fixes the sample format.
  // False when the stream holds no frame at all.
  bool opendecoder();
  void checkformat();

  int32_t bits() const;

  std::string formatname() const;

  // A decoded frame must continue the first one's format and follow on in
  // time: a demuxer that resynchronises past damaged bytes leaves a gap in
  // the timestamps, not an error.
  void checkframe();

  // The next decoded frame into `frame`; false at the end of the stream.
  // With sparing on, a packet passed over instead returns true with
  // `spared` pointing at the first pass's note of its block.
  bool next();

  // Codecs whose every packet decodes into one block of its own, with no
  // state carried from one to the next: a packet may be left out.
  bool independentpackets() const;
};
