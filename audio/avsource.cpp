#include "audio/avsource.h"

#include "audio/readfile.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/avstring.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// Demuxers and decoders a file may reach. The MP4 family's demuxer is one
// entry ("mov,mp4,m4a,3gp,3g2,mj2"); "mov" matches it.
constexpr const char* formatwhitelist = "flac,ape,wv,aiff,mov";
constexpr const char* codecwhitelist =
    "flac,ape,wavpack,alac,pcm_s8,pcm_u8,pcm_s16be,pcm_s16le,pcm_s24be,pcm_s24le,pcm_s32be,pcm_s32le";
// Enough for every header of these formats; a hostile file cannot make the
// probe read further.
constexpr int probebytes = 1 << 20;
constexpr int iobufferbytes = 64 * 1024;

bool losslesscodec(AVCodecID id) {
  switch (id) {
  case AV_CODEC_ID_FLAC:
  case AV_CODEC_ID_APE:
  case AV_CODEC_ID_WAVPACK:
  case AV_CODEC_ID_ALAC:
  case AV_CODEC_ID_PCM_S8:
  case AV_CODEC_ID_PCM_U8:
  case AV_CODEC_ID_PCM_S16BE:
  case AV_CODEC_ID_PCM_S16LE:
  case AV_CODEC_ID_PCM_S24BE:
  case AV_CODEC_ID_PCM_S24LE:
  case AV_CODEC_ID_PCM_S32BE:
  case AV_CODEC_ID_PCM_S32LE:
    return true;
  default:
    return false;
  }
}

// The first name of a demuxer's list, as users know the container.
std::string containername(const AVInputFormat* f) {
  const std::string name = f->name ? f->name : "unknown";
  if (name.rfind("mov,", 0) == 0)
    return "m4a";
  return name.substr(0, name.find(','));
}

// Seconds with three decimals and a "." whatever the locale.
std::string secondstext(int64_t frames, int32_t rate) {
  if (rate <= 0)
    return "0.000";
  const int64_t ms = frames / rate * 1000 + frames % rate * 1000 / rate;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return buf;
}

std::string averror(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Every line since the last good frame: the first usually says what was
// wrong, the last what gave up.
void appendlog(std::string& log, const std::string& text) {
  if (log.find(text) != std::string::npos || log.size() > 400)
    return;
  if (!log.empty())
    log += "; ";
  log += text;
}

// FFmpeg reports through one process-wide callback. While a decoder works on
// this thread its error lines are kept as the reason of a failure; nothing
// reaches standard error.
thread_local std::string* logtarget = nullptr;

// FFmpeg's choice, a thread per processor. Under the thread sanitizer each
// frame the decoder's threads hand over is a report to match against the
// suppressions, a stack walk each: with the sixteen threads of a large
// machine the decoder's test did not end in twenty minutes. Two
// threads make the same hand-over.
#if defined(__SANITIZE_THREAD__)
constexpr int decoderthreads = 2;
#else
constexpr int decoderthreads = 0;
#endif

// The decoder's own threads report too; their lines reach the TDecoder
// through the codec context's opaque pointer, which every thread's copy of
// the context carries.
void workerline(void* avcl, const std::string& text);

void logline(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_ERROR)
    return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, vl);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty())
    return;
  if (logtarget == nullptr) {
    workerline(avcl, text);
    return;
  }
  appendlog(*logtarget, text);
}

// A hostile header can ask a demuxer for a buffer of its own stated size (an
// APE tag item of 1.6 GB); no block of any of these formats comes near this
// bound, not even FLAC's largest metadata block (16 MiB of cover art).
constexpr std::size_t largestallocation = 64u << 20;

// Process-wide settings of FFmpeg's, made once: only the scanner links this.
void setupffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(logline);
    av_max_alloc(largestallocation);
  });
}

class TLogScope {
public:
  explicit TLogScope(std::string* target) : previous_(logtarget) { logtarget = target; }
  ~TLogScope() { logtarget = previous_; }
  TLogScope(const TLogScope&) = delete;
  TLogScope& operator=(const TLogScope&) = delete;

private:
  std::string* previous_;
};


// WavPack's lossy mode decodes to integers like the lossless one; only the
// block header's hybrid flag tells them apart. Packets start with the
// 32-byte block header ("wvpk", size, version, ..., flags at 24).
bool wavpackhybrid(const AVPacket* pkt) {
  if (pkt->size < 32 || std::memcmp(pkt->data, "wvpk", 4) != 0)
    return false;
  return (le32(pkt->data + 24) & 0x8u) != 0;
}

} // namespace

struct TAvSource::TDecoder {
  explicit TDecoder(const std::string& name) : file(name) { setupffmpeg(); }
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

  void addworkerline(const std::string& text) {
    const std::lock_guard<std::mutex> lock(workermutex);
    appendlog(workerlog, text);
  }

  std::string decoderlog() {
    std::string log = lastlog;
    const std::lock_guard<std::mutex> lock(workermutex);
    if (!workerlog.empty())
      appendlog(log, workerlog);
    return log;
  }

  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  AVStream* stream = nullptr;
  std::string container;  // "flac", "m4a", ...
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
  int64_t decoded = 0;     // frames the decoder has delivered so far
  int64_t ptsorigin = AV_NOPTS_VALUE;  // the first stamp minus the frames before it, in frames

  static int readpacket(void* opaque, uint8_t* buf, int size) {
    auto* d = static_cast<TDecoder*>(opaque);
    try {
      const std::size_t got = d->file.readAt(d->iopos, buf, static_cast<std::size_t>(std::max(size, 0)));
      d->iopos += static_cast<int64_t>(got);
      return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
    } catch (...) {
      d->ioerror = std::current_exception();
      return AVERROR(EIO);
    }
  }

  static int64_t seekpacket(void* opaque, int64_t offset, int whence) {
    auto* d = static_cast<TDecoder*>(opaque);
    try {
      int64_t base = 0;
      switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return d->file.size();
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = d->iopos;
        break;
      case SEEK_END:
        base = d->file.size();
        break;
      default:
        return AVERROR(EINVAL);
      }
      int64_t target = 0;
      if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return AVERROR(EINVAL);
      d->iopos = target;
      return target;
    } catch (...) {
      d->ioerror = std::current_exception();
      return AVERROR(EIO);
    }
  }

  static int refuseopen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
  }

  void rethrowio() {
    if (ioerror) {
      std::exception_ptr e = ioerror;
      ioerror = nullptr;
      std::rethrow_exception(e);
    }
  }

  [[noreturn]] void fail(const std::string& reason) {
    rethrowio();
    const std::string at = secondstext(decoded, rate);
    throw EDecodeError("Decoding failed in \"" + file.name() + "\" at " + at + " s: " + reason,
                       rate > 0 ? static_cast<double>(decoded) / rate : 0.0);
  }

  std::string codereason(int code) {
    std::string reason = averror(code);
    const std::string log = decoderlog();
    if (!log.empty())
      reason += " (" + log + ")";
    return reason;
  }

  [[noreturn]] void failcode(int code) { fail(codereason(code)); }

  [[noreturn]] void unsupported(const std::string& what) {
    throw unsupportedformat(what);
  }

  void close() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    if (avio) {
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
    stream = nullptr;
  }

  // The container and its first audio stream, from the start of the file;
  // refuses what is not one of our lossless codecs.
  void openinput() {
    close();
    iopos = 0;
    ioerror = nullptr;
    lastlog.clear();
    {
      const std::lock_guard<std::mutex> lock(workermutex);
      workerlog.clear();
    }
    TLogScope scope(&lastlog);
    auto* buffer = static_cast<unsigned char*>(av_malloc(iobufferbytes));
    if (!buffer)
      throw std::bad_alloc();
    avio = avio_alloc_context(buffer, iobufferbytes, 0, this, readpacket, nullptr, seekpacket);
    if (!avio) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    // Probed here rather than inside avformat_open_input, so that a refused
    // format can be named.
    const AVInputFormat* probed = nullptr;
    const int r = av_probe_input_buffer2(avio, &probed, "", nullptr, 0, probebytes);
    rethrowio();
    if (r < 0 || probed == nullptr) {
      if (file.size() == 0)
        throw EFileError("Unable to read file \"" + file.name() + "\": the file is empty");
      unsupported("no known audio format");
    }
    container = containername(probed);
    if (av_match_list(probed->name, formatwhitelist, ',') <= 0)
      unsupported(container);

    fmt = avformat_alloc_context();
    if (!fmt)
      throw std::bad_alloc();
    fmt->pb = avio;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // No demuxer may open anything beside the file (a reference to another
    // file, a playlist entry).
    fmt->io_open = refuseopen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formatwhitelist, 0);
    av_dict_set(&options, "codec_whitelist", codecwhitelist, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    av_dict_set(&options, "probesize", "1048576", 0);
    av_dict_set(&options, "analyzeduration", "1000000", 0);
    const int opened = avformat_open_input(&fmt, "", probed, &options);
    av_dict_free(&options);
    if (opened < 0) {
      fmt = nullptr;  // freed by the failed call; the I/O context is still ours
      rethrowio();
      std::string reason = averror(opened);
      if (!lastlog.empty())
        reason += " (" + lastlog + ")";
      throw EFileError("Unable to read file \"" + file.name() + "\": not a readable " + container + " file: " +
                       reason);
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      AVStream* st = fmt->streams[i];
      const bool audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                         (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
      if (audio && stream == nullptr)
        stream = st;
      else
        st->discard = AVDISCARD_ALL;  // cover art, other tracks
    }
    if (stream == nullptr)
      unsupported(container + " without an audio stream");
    const AVCodecID id = stream->codecpar->codec_id;
    if (!losslesscodec(id))
      unsupported(container + " holding " + avcodec_get_name(id));
  }

  // The decoder, then the first frame, which fixes the sample format.
  // False when the stream holds no frame at all.
  bool opendecoder() {
    {
      TLogScope scope(&lastlog);
      const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
      if (!codec)
        unsupported(container + " holding " + avcodec_get_name(stream->codecpar->codec_id) +
                    " (no decoder in this FFmpeg)");
      ctx = avcodec_alloc_context3(codec);
      pkt = av_packet_alloc();
      frame = av_frame_alloc();
      if (!ctx || !pkt || !frame)
        throw std::bad_alloc();
      if (avcodec_parameters_to_context(ctx, stream->codecpar) < 0)
        throw std::bad_alloc();
      ctx->pkt_timebase = stream->time_base;
      ctx->opaque = this;
      // Frames decoded ahead on the decoder's own threads (where the codec
      // can), as the ffmpeg program does: the analysis of one frame then
      // overlaps the decoding of the next ones. The frames come out as they
      // would from one thread.
      ctx->thread_count = onethread ? 1 : decoderthreads;
      ctx->thread_type = FF_THREAD_FRAME;
      // Every check a decoder has is an error, not a concealment.
      ctx->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
      AVDictionary* options = nullptr;
      av_dict_set(&options, "codec_whitelist", codecwhitelist, 0);
      const int r = avcodec_open2(ctx, codec, &options);
      av_dict_free(&options);
      if (r < 0)
        failcode(r);
    }
    rate = ctx->sample_rate;
    channels = ctx->ch_layout.nb_channels;
    samplefmt = AV_SAMPLE_FMT_NONE;
    decoded = 0;
    draining = false;
    checkedpacket = false;
    demuxfailure.clear();
    packets = 0;
    spareable = nullptr;
    spareablecount = 0;
    spared = nullptr;
    ptsorigin = AV_NOPTS_VALUE;
    // The length check belongs to reading, not to opening: a rewind must
    // succeed wherever the first opening did, and fail on the same read.
    announced = -1;
    const bool any = next();
    if (any) {
      rate = frame->sample_rate > 0 ? frame->sample_rate : rate;
      channels = frame->ch_layout.nb_channels;
      samplefmt = frame->format;
    } else {
      samplefmt = ctx->sample_fmt;
    }
    checkformat();
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.num > 0 &&
        stream->time_base.den > 0)
      announced = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    return any;
  }

  void checkformat() {
    const std::string what = container == "m4a" ? avcodec_get_name(stream->codecpar->codec_id) : container;
    switch (samplefmt) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      break;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      unsupported(what + " with floating-point samples");
    default:
      unsupported(what + " with samples of format " +
                  (av_get_sample_fmt_name(static_cast<AVSampleFormat>(samplefmt))
                       ? av_get_sample_fmt_name(static_cast<AVSampleFormat>(samplefmt))
                       : "unknown"));
    }
    if (channels < 1 || channels > 2)
      unsupported(what + " with " + std::to_string(channels) + " channels");
    checkreadrate(what, rate);
  }

  int32_t bits() const {
    if (ctx->bits_per_raw_sample > 0)
      return ctx->bits_per_raw_sample;
    if (stream->codecpar->bits_per_raw_sample > 0)
      return stream->codecpar->bits_per_raw_sample;
    const int coded = av_get_bits_per_sample(stream->codecpar->codec_id);
    if (coded > 0)
      return coded;
    return 8 * av_get_bytes_per_sample(static_cast<AVSampleFormat>(samplefmt));
  }

  std::string formatname() const {
    if (container == "m4a")
      return avcodec_get_name(stream->codecpar->codec_id);
    return container;
  }

  // A decoded frame must continue the first one's format and follow on in
  // time: a demuxer that resynchronises past damaged bytes leaves a gap in
  // the timestamps, not an error.
  void checkframe() {
    if (samplefmt != AV_SAMPLE_FMT_NONE &&
        (frame->format != samplefmt || frame->ch_layout.nb_channels != channels ||
         (frame->sample_rate > 0 && frame->sample_rate != rate)))
      fail("the sample format changes part-way");
    const int32_t framerate = frame->sample_rate > 0 ? frame->sample_rate : rate;
    // Measured against the frames decoded so far, not against the previous
    // frame's stamp: a decoder that cuts one packet into several frames may
    // give them all the packet's stamp.
    if (frame->pts != AV_NOPTS_VALUE && framerate > 0 && stream->time_base.num > 0 && stream->time_base.den > 0) {
      const int64_t start = av_rescale_q(frame->pts, stream->time_base, AVRational{1, framerate});
      if (ptsorigin == AV_NOPTS_VALUE)
        ptsorigin = start - decoded;
      else if (start > ptsorigin + decoded + 1)
        fail("frames missing from " + secondstext(decoded, framerate) + " s to " +
             secondstext(start - ptsorigin, framerate) + " s (damaged data skipped by the demuxer)");
    }
  }

  // The next decoded frame into `frame`; false at the end of the stream.
  // With sparing on, a packet passed over instead returns true with
  // `spared` pointing at the first pass's note of its block.
  bool next() {
    TLogScope scope(&lastlog);
    spared = nullptr;
    for (;;) {
      int r = avcodec_receive_frame(ctx, frame);
      if (r >= 0) {
        checkframe();
        decoded += frame->nb_samples;
        lastlog.clear();
        return true;
      }
      if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining)) {
        rethrowio();
        if (!demuxfailure.empty())
          fail(demuxfailure);
        if (announced > 0 && decoded < announced)
          fail("the file ends early, " + secondstext(announced, rate) + " s are announced");
        return false;
      }
      if (r != AVERROR(EAGAIN))
        failcode(r);
      r = av_read_frame(fmt, pkt);
      if (r < 0) {
        rethrowio();
        // A demuxer meeting the end inside a block says "I/O error"; the
        // descriptor had none (that would have been rethrown above).
        // The blocks already sent are delivered first, so that the failure
        // is told at the position where the readable part ends, as without
        // the decoder's threads.
        if (r != AVERROR_EOF && avio->eof_reached)
          demuxfailure = "the file ends inside a block (" + averror(r) + (lastlog.empty() ? "" : "; " + lastlog) + ")";
        else if (r != AVERROR_EOF)
          demuxfailure = codereason(r);
        else if (fmt->pb && fmt->pb->error < 0)
          demuxfailure = codereason(fmt->pb->error);
        draining = true;
        r = avcodec_send_packet(ctx, nullptr);
        if (r < 0 && r != AVERROR_EOF)
          failcode(r);
        continue;
      }
      if (pkt->stream_index != stream->index) {
        av_packet_unref(pkt);
        continue;
      }
      if (!checkedpacket) {
        checkedpacket = true;
        if (stream->codecpar->codec_id == AV_CODEC_ID_WAVPACK && wavpackhybrid(pkt)) {
          av_packet_unref(pkt);
          unsupported("wv in lossy (hybrid) mode");
        }
      }
      const int64_t index = packets++;
      if (spareable && static_cast<std::size_t>(index) < spareablecount) {
        // The stamp ties the packet to the block noted for it; where they
        // differ, the packet is decoded.
        const TBlock& b = spareable[index];
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts == b.pts && b.low > sparelow && b.high < sparehigh) {
          av_packet_unref(pkt);
          decoded += b.frames;
          spared = &b;
          return true;
        }
      }
      r = avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
      if (r < 0)
        failcode(r);
    }
  }

  // Codecs whose every packet decodes into one block of its own, with no
  // state carried from one to the next: a packet may be left out.
  bool independentpackets() const {
    // APE's decoder cuts packets into blocks of its own; every other codec
    // let through decodes a packet into one block.
    return losslesscodec(stream->codecpar->codec_id) && stream->codecpar->codec_id != AV_CODEC_ID_APE;
  }
};

namespace {

void workerline(void* avcl, const std::string& text) {
  if (avcl == nullptr || *static_cast<const AVClass* const*>(avcl) != avcodec_get_class())
    return;
  if (auto* d = static_cast<TAvSource::TDecoder*>(static_cast<AVCodecContext*>(avcl)->opaque))
    d->addworkerline(text);
}

// FFmpeg's 32-bit formats hold a narrower sample (24-bit FLAC, ALAC, WavPack,
// APE, AIFF) in the top bits, so the top 16 bits of the word are the top 16
// bits of the sample, and the bits below hold what the file has beyond 16.
template <typename T, typename Convert>
void convertframes(const AVFrame* f, bool planar, int channels, unsigned char* out, Convert convert) {
  const int n = f->nb_samples;
  // 16-bit stereo, FLAC's usual output for CD audio, is already in the layout.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (std::is_same_v<T, int16_t>) {
    if (!planar && channels == 2) {
      std::memcpy(out, f->extended_data[0], 4 * static_cast<std::size_t>(std::max(n, 0)));
      return;
    }
  }
#endif
  const T* left = reinterpret_cast<const T*>(f->extended_data[0]);
  const T* right = left;
  std::ptrdiff_t step = 1;
  if (planar) {
    if (channels == 2)
      right = reinterpret_cast<const T*>(f->extended_data[1]);
  } else {
    step = channels;
    right = left + (channels - 1);
  }
  for (int i = 0; i < n; ++i)
    putframe(out + 4 * static_cast<std::ptrdiff_t>(i), convert(left[i * step]), convert(right[i * step]));
}

// Frames as 8 bytes of two words (see TFrameSource::readwide): the
// decoder's own 32-bit samples, or the 16-bit frames already converted.
void widenframes(const AVFrame* f, int channels, std::vector<unsigned char>& pending) {
  const std::size_t n = pending.size() / 4;
  std::vector<unsigned char> wide(8 * n);
  auto* out = reinterpret_cast<int32_t*>(wide.data());
  if (f && (f->format == AV_SAMPLE_FMT_S32 || f->format == AV_SAMPLE_FMT_S32P)) {
    const bool planar = f->format == AV_SAMPLE_FMT_S32P;
    const auto* left = reinterpret_cast<const int32_t*>(f->extended_data[0]);
    const int32_t* right = left;
    std::ptrdiff_t step = 1;
    if (planar) {
      if (channels == 2)
        right = reinterpret_cast<const int32_t*>(f->extended_data[1]);
    } else {
      step = channels;
      right = left + (channels - 1);
    }
    for (std::size_t i = 0; i < n; ++i) {
      out[2 * i] = left[static_cast<std::ptrdiff_t>(i) * step];
      out[2 * i + 1] = right[static_cast<std::ptrdiff_t>(i) * step];
    }
  } else {
    const unsigned char* p = pending.data();
    for (std::size_t i = 0; i < 2 * n; ++i)
      out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(les16(p + 2 * i))) << 16);
  }
  pending.swap(wide);
}

} // namespace

TAvSource::TAvSource(const std::string& name) : decoder_(std::make_unique<TDecoder>(name)) {
  decoder_->openinput();
  primed_ = decoder_->opendecoder();
  noting_ = decoder_->independentpackets();
  info_.format = decoder_->formatname();
  info_.samplerate = decoder_->rate;
  info_.bits = decoder_->bits();
  info_.channels = decoder_->channels;
  info_.frames = decoder_->announced;
}

TAvSource::~TAvSource() = default;

const std::string& TAvSource::name() const { return decoder_->file.name(); }

bool TAvSource::fill() {
  pending_.clear();
  pendingpos_ = 0;
  if (primed_)
    primed_ = false;
  else if (!decoder_->next())
    return false;
  if (const TDecoder::TBlock* b = decoder_->spared) {
    // Any sample of the block stands for all of it: none reaches a bound.
    pending_.resize(4 * static_cast<std::size_t>(std::max(b->frames, 0)));
    for (std::size_t i = 0; i < pending_.size(); i += 4)
      putframe(pending_.data() + i, b->high, b->high);
    if (wide_)
      widenframes(nullptr, decoder_->channels, pending_);
    return true;
  }
  const AVFrame* f = decoder_->frame;
  pending_.resize(4 * static_cast<std::size_t>(std::max(f->nb_samples, 0)));
  const int channels = decoder_->channels;
  uint16_t low = 0;  // kept in a local: see TNarrowing
  const auto fromu8 = [](uint8_t v) { return TNarrowing::fromu8(v); };
  const auto froms16 = [](int16_t v) { return TNarrowing::froms16(v); };
  const auto fromtop32 = [&low](int32_t v) { return TNarrowing::fromtop32(v, low); };
  switch (f->format) {
  case AV_SAMPLE_FMT_U8:
    convertframes<uint8_t>(f, false, channels, pending_.data(), fromu8);
    break;
  case AV_SAMPLE_FMT_U8P:
    convertframes<uint8_t>(f, true, channels, pending_.data(), fromu8);
    break;
  case AV_SAMPLE_FMT_S16:
    convertframes<int16_t>(f, false, channels, pending_.data(), froms16);
    break;
  case AV_SAMPLE_FMT_S16P:
    convertframes<int16_t>(f, true, channels, pending_.data(), froms16);
    break;
  case AV_SAMPLE_FMT_S32:
    convertframes<int32_t>(f, false, channels, pending_.data(), fromtop32);
    break;
  case AV_SAMPLE_FMT_S32P:
    convertframes<int32_t>(f, true, channels, pending_.data(), fromtop32);
    break;
  default:
    decoder_->fail("the sample format changes part-way");
  }
  narrowing_.keep(low);
  if (noting_)
    noteblock(f->pts);
  if (wide_)
    widenframes(f, channels, pending_);
  return true;
}

void TAvSource::noteblock(int64_t pts) {
  auto& blocks = decoder_->blocks;
  if (blocks.size() >= TDecoder::maxblocks || pts == AV_NOPTS_VALUE) {
    noting_ = false;  // the notes stop where they can no longer be trusted to follow on
    return;
  }
  int16_t low = INT16_MAX;
  int16_t high = INT16_MIN;
  const unsigned char* p = pending_.data();
  for (std::size_t i = 0; i + 1 < pending_.size(); i += 2) {
    const int16_t v = les16(p + i);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (pending_.empty())
    low = high = 0;
  blocks.push_back({pts, static_cast<int32_t>(pending_.size() / 4), low, high});
}

std::size_t TAvSource::read(unsigned char* dst, std::size_t bytes) {
  bytes -= bytes % 4;
  std::size_t done = 0;
  while (done < bytes) {
    if (pendingpos_ == pending_.size()) {
      if (!fill())
        break;
      continue;
    }
    const std::size_t take = std::min(bytes - done, pending_.size() - pendingpos_);
    std::memcpy(dst + done, pending_.data() + pendingpos_, take);
    done += take;
    pendingpos_ += take;
  }
  return done;
}

std::size_t TAvSource::readwide(int32_t* dst, std::size_t frames) {
  if (!wide_) {
    // The first call of a pass: what the last read() left is not widened.
    wide_ = true;
    if (pendingpos_ < pending_.size()) {
      std::vector<unsigned char> rest(pending_.begin() + static_cast<std::ptrdiff_t>(pendingpos_), pending_.end());
      pending_.swap(rest);
      pendingpos_ = 0;
      widenframes(nullptr, decoder_->channels, pending_);
    }
  }
  const std::size_t bytes = 8 * frames;
  auto* out = reinterpret_cast<unsigned char*>(dst);
  std::size_t done = 0;
  while (done < bytes) {
    if (pendingpos_ == pending_.size()) {
      if (!fill())
        break;
      continue;
    }
    const std::size_t take = std::min(bytes - done, pending_.size() - pendingpos_);
    std::memcpy(out + done, pending_.data() + pendingpos_, take);
    done += take;
    pendingpos_ += take;
  }
  return done / 8;
}

int64_t TAvSource::skip(int64_t frames) {
  int64_t skipped = 0;
  while (skipped < frames) {
    if (pendingpos_ == pending_.size()) {
      if (!fill())
        break;
      continue;
    }
    const int64_t avail = static_cast<int64_t>((pending_.size() - pendingpos_) / 4);
    const int64_t take = std::min(frames - skipped, avail);
    pendingpos_ += 4 * static_cast<std::size_t>(take);
    skipped += take;
  }
  return skipped;
}

void TAvSource::reopen(bool onethread) {
  pending_.clear();
  pendingpos_ = 0;
  wide_ = false;
  noting_ = false;
  // A fresh demuxer and decoder on the same descriptor: no decoder state of
  // the first pass can leak into the second.
  decoder_->onethread = onethread;
  decoder_->openinput();
  primed_ = decoder_->opendecoder();
  if (decoder_->rate != info_.samplerate || decoder_->channels != info_.channels)
    decoder_->fail("the file changed between two passes");
}

void TAvSource::rewind() {
  reopen(false);
  // A pass from the start notes its blocks anew: the counting starts with a
  // rewind (and another after the leading silence), and without notes the
  // pass beyond bounds that follows it would decode every block again.
  decoder_->blocks.clear();
  noting_ = decoder_->independentpackets();
}

void TAvSource::rewindoutside(int32_t low, int32_t high) {
  auto& d = *decoder_;
  if (d.blocks.empty()) {
    reopen(false);
    return;
  }
  // One thread, so that a decoded packet's block comes out before the next
  // packet is read and the blocks keep their order. The primed first block
  // is decoded as always.
  reopen(true);
  d.spareable = d.blocks.data();
  d.spareablecount = d.blocks.size();
  d.sparelow = low;
  d.sparehigh = high;
}

bool holdslossyaudio(const std::string& name) {
  try {
    TAvSource::TDecoder probe(name);
    probe.openinput();
  } catch (const EUnsupportedFormat&) {
    return true;
  } catch (const std::exception&) {
    return false;
  }
  return false;
}
