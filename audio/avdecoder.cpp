#include "audio/avdecoder.h"
#include "audio/avsource.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// Demuxers and decoders a file may reach. The MP4 family's demuxer is one
// entry ("mov,mp4,m4a,3gp,3g2,mj2"); "mov" matches it. "aac" is the raw
// ADTS stream; "wav" is let through for the audio's digest only, as the
// frames of a WAV file are read by our own reader.
constexpr const char* formatwhitelist = "flac,ape,wv,aiff,mov,w64,mp3,ogg,aac";
constexpr const char* digestformatwhitelist = "flac,ape,wv,aiff,mov,w64,mp3,ogg,aac,wav";
// The lossy decoders (MPEG audio layer 2 and 3, AAC, Vorbis, Opus) are
// FFmpeg's floating-point ones, by name: a sample a codec's ringing puts
// beyond full scale stays beyond it, where a fixed-point decoder ("mp3",
// "aac_fixed") would already have clipped it.
constexpr const char* codecwhitelist =
    "flac,ape,wavpack,alac,pcm_s8,pcm_u8,pcm_s16be,pcm_s16le,pcm_s24be,pcm_s24le,pcm_s32be,pcm_s32le,"
    "mp2float,mp3float,aac,vorbis,opus";
// The digest reads every file the scanner does, the floating-point WAV and
// AIFF of its own reader too; it decodes only the lossless ones.
constexpr const char* digestcodecwhitelist =
    "flac,ape,wavpack,alac,pcm_s8,pcm_u8,pcm_s16be,pcm_s16le,pcm_s24be,pcm_s24le,pcm_s32be,pcm_s32le,"
    "mp2float,mp3float,aac,vorbis,opus,pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be";

bool floatpcm(AVCodecID id) {
  return id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F32BE || id == AV_CODEC_ID_PCM_F64LE ||
         id == AV_CODEC_ID_PCM_F64BE;
}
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

const char* lossydecoder(AVCodecID id) {
  switch (id) {
  case AV_CODEC_ID_MP2:
    return "mp2float";
  case AV_CODEC_ID_MP3:
    return "mp3float";
  case AV_CODEC_ID_AAC:
    return "aac";
  case AV_CODEC_ID_VORBIS:
    return "vorbis";
  case AV_CODEC_ID_OPUS:
    return "opus";
  default:
    return nullptr;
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
// Error lines of a demuxer (rather than a decoder) on this thread so far.
thread_local int64_t demuxerlines = 0;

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
void workerline(void* avcl, const std::string& text) {
  if (avcl == nullptr || *static_cast<const AVClass* const*>(avcl) != avcodec_get_class())
    return;
  if (auto* d = static_cast<TAvSource::TDecoder*>(static_cast<AVCodecContext*>(avcl)->opaque))
    d->addworkerline(text);
}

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
  if (avcl != nullptr && *static_cast<const AVClass* const*>(avcl) == avformat_get_class())
    ++demuxerlines;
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

TAvSource::TDecoder::TDecoder(const std::string& name) : file(name) { setupffmpeg(); }

void TAvSource::TDecoder::addworkerline(const std::string& text) {
  const std::lock_guard<std::mutex> lock(workermutex);
  appendlog(workerlog, text);
}

std::string TAvSource::TDecoder::decoderlog() {
  std::string log = lastlog;
  const std::lock_guard<std::mutex> lock(workermutex);
  if (!workerlog.empty())
    appendlog(log, workerlog);
  return log;
}

int TAvSource::TDecoder::readpacket(void* opaque, uint8_t* buf, int size) {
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

int64_t TAvSource::TDecoder::seekpacket(void* opaque, int64_t offset, int whence) {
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

int TAvSource::TDecoder::refuseopen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

void TAvSource::TDecoder::rethrowio() {
  if (ioerror) {
    std::exception_ptr e = ioerror;
    ioerror = nullptr;
    std::rethrow_exception(e);
  }
}

void TAvSource::TDecoder::fail(const std::string& reason) {
  rethrowio();
  const std::string at = secondstext(decoded, rate);
  throw EDecodeError("Decoding failed in \"" + file.name() + "\" at " + at + " s: " + reason,
                     rate > 0 ? static_cast<double>(decoded) / rate : 0.0);
}

std::string TAvSource::TDecoder::codereason(int code) {
  std::string reason = averror(code);
  const std::string log = decoderlog();
  if (!log.empty())
    reason += " (" + log + ")";
  return reason;
}

void TAvSource::TDecoder::failcode(int code) { fail(codereason(code)); }

void TAvSource::TDecoder::unsupported(const std::string& what) {
  throw unsupportedformat(what);
}

void TAvSource::TDecoder::close() {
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

void TAvSource::TDecoder::openinput(bool digest) {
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
  const char* formats = digest ? digestformatwhitelist : formatwhitelist;
  if (av_match_list(probed->name, formats, ',') <= 0)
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
  av_dict_set(&options, "format_whitelist", formats, 0);
  av_dict_set(&options, "codec_whitelist", digest ? digestcodecwhitelist : codecwhitelist, 0);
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
  lossy = lossydecoder(id) != nullptr;
  if (!losslesscodec(id) && !lossy && !(digest && floatpcm(id)))
    unsupported(container + " holding " + avcodec_get_name(id));
}

bool TAvSource::TDecoder::opendecoder() {
  {
    TLogScope scope(&lastlog);
    const char* byname = lossydecoder(stream->codecpar->codec_id);
    const AVCodec* codec =
        byname ? avcodec_find_decoder_by_name(byname) : avcodec_find_decoder(stream->codecpar->codec_id);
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
  estimated = -1;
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
      stream->time_base.den > 0) {
    const int64_t stated = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    // A lossy stream's length, as its demuxer states it (an MP3's Xing
    // header, an Ogg file's last page, an MP4's header), counts the
    // encoder's delay and padding in or out as the container says: within
    // a tenth of a second of the decoded length. For the progress and that
    // check only, never a bound.
    (lossy ? estimated : announced) = stated;
  }
  return any;
}

void TAvSource::TDecoder::checkformat() {
  const std::string what = formatname();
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
    if (lossy)
      break;
    unsupported(what + " with floating-point samples");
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

int32_t TAvSource::TDecoder::bits() const {
  if (ctx->bits_per_raw_sample > 0)
    return ctx->bits_per_raw_sample;
  if (stream->codecpar->bits_per_raw_sample > 0)
    return stream->codecpar->bits_per_raw_sample;
  const int coded = av_get_bits_per_sample(stream->codecpar->codec_id);
  if (coded > 0)
    return coded;
  return 8 * av_get_bytes_per_sample(static_cast<AVSampleFormat>(samplefmt));
}

std::string TAvSource::TDecoder::formatname() const {
  // A container of several codecs is named by its codec: "aac", "alac",
  // "vorbis", "opus".
  if (container == "m4a" || container == "ogg" || lossy)
    return avcodec_get_name(stream->codecpar->codec_id);
  return container;
}

void TAvSource::TDecoder::checkframe() {
  if (samplefmt != AV_SAMPLE_FMT_NONE &&
      (frame->format != samplefmt || frame->ch_layout.nb_channels != channels ||
       (frame->sample_rate > 0 && frame->sample_rate != rate)))
    fail("the sample format changes part-way");
  const int32_t framerate = frame->sample_rate > 0 ? frame->sample_rate : rate;
  // Measured against the frames decoded so far, not against the previous
  // frame's stamp: a decoder that cuts one packet into several frames may
  // give them all the packet's stamp. Ogg stamps a page, not a packet: the
  // demuxer works out the stamps of a page's Vorbis or Opus packets from
  // their lengths, which overlap (a Vorbis block of 256 or 2048 samples,
  // half of it shared with the next), and is off by some hundred frames at
  // the start; a page lost to a failed checksum is a jump of its whole
  // length (a tenth of a second and more), which still shows.
  const int64_t slack = lossy && container == "ogg" ? framerate / 10 : 1;
  if (frame->pts != AV_NOPTS_VALUE && framerate > 0 && stream->time_base.num > 0 && stream->time_base.den > 0) {
    const int64_t start = av_rescale_q(frame->pts, stream->time_base, AVRational{1, framerate});
    if (ptsorigin == AV_NOPTS_VALUE)
      ptsorigin = start - decoded;
    else if (start > ptsorigin + decoded + slack)
      fail("frames missing from " + secondstext(decoded, framerate) + " s to " +
           secondstext(start - ptsorigin, framerate) + " s (damaged data skipped by the demuxer)");
  }
}

bool TAvSource::TDecoder::next() {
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
      if (estimated > 0 && decoded + rate / 10 < estimated)
        fail("the file ends early, " + secondstext(estimated, rate) + " s are announced");
      return false;
    }
    if (r != AVERROR(EAGAIN))
      failcode(r);
    const int64_t linesbefore = demuxerlines;
    r = av_read_frame(fmt, pkt);
    // FFmpeg's Ogg demuxer drops a page whose checksum fails, says so on an
    // error line, and stamps the next packets on as if nothing were
    // missing: that line is the only sign of the hole.
    if (container == "ogg" && demuxerlines != linesbefore) {
      if (r >= 0)
        av_packet_unref(pkt);
      fail("damaged data skipped by the demuxer (" + lastlog + ")");
    }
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

bool TAvSource::TDecoder::independentpackets() const {
  // APE's decoder cuts packets into blocks of its own; every other codec
  // let through decodes a packet into one block.
  return losslesscodec(stream->codecpar->codec_id) && stream->codecpar->codec_id != AV_CODEC_ID_APE;
}

void prepareffmpeg() { setupffmpeg(); }
