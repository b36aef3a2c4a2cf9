#include "audio/avdigest.h"

#include "audio/avsource.h"
#include "audio/readfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace {

constexpr const char* formatwhitelist = "wav,flac,ape,wv,aiff,mov";
constexpr int iobufferbytes = 64 * 1024;

std::string hex(const uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

struct TMd5 {
  TMd5() : md5(av_md5_alloc()) {
    if (!md5)
      throw std::bad_alloc();
    av_md5_init(md5);
  }
  ~TMd5() { av_free(md5); }
  TMd5(const TMd5&) = delete;
  TMd5& operator=(const TMd5&) = delete;
  void add(const void* data, std::size_t n) {
    av_md5_update(md5, static_cast<const uint8_t*>(data), n);
  }
  std::string hexdigest() {
    uint8_t out[16];
    av_md5_final(md5, out);
    return hex(out, sizeof out);
  }
  struct AVMD5* md5;
};

// The file through FFmpeg, read only through our descriptor, as TAvSource
// reads it.
struct TInput {
  explicit TInput(const std::string& name) : file(name) {}
  ~TInput() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    if (avio) {
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
  }
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  static int readpacket(void* opaque, uint8_t* buf, int size) {
    auto* in = static_cast<TInput*>(opaque);
    try {
      const std::size_t got = in->file.readAt(in->pos, buf, static_cast<std::size_t>(std::max(size, 0)));
      in->pos += static_cast<int64_t>(got);
      return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
    } catch (...) {
      in->failed = true;
      return AVERROR(EIO);
    }
  }
  static int64_t seekpacket(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<TInput*>(opaque);
    const int64_t size = in->file.size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += in->pos; break;
    case SEEK_END: offset += size; break;
    default: return AVERROR(EINVAL);
    }
    if (offset < 0)
      return AVERROR(EINVAL);
    in->pos = offset;
    return offset;
  }
  static int refuseopen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

  std::string open() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(iobufferbytes));
    if (!buffer)
      throw std::bad_alloc();
    avio = avio_alloc_context(buffer, iobufferbytes, 0, this, readpacket, nullptr, seekpacket);
    fmt = avformat_alloc_context();
    if (!avio || !fmt)
      throw std::bad_alloc();
    fmt->pb = avio;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = refuseopen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formatwhitelist, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&fmt, "", nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
      fmt = nullptr;
      return "not a readable audio file";
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0)
      return "no stream information";
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      AVStream* st = fmt->streams[i];
      if (!stream && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
          (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
        stream = st;
      else
        st->discard = AVDISCARD_ALL;
    }
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (!pkt || !frame)
      throw std::bad_alloc();
    return stream ? std::string() : "no audio stream";
  }

  std::string opendecoder() {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
      return "no decoder";
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, stream->codecpar) < 0)
      throw std::bad_alloc();
    ctx->thread_count = 1;
    return avcodec_open2(ctx, codec, nullptr) < 0 ? "the decoder cannot be opened" : "";
  }

  TReadFile file;
  int64_t pos = 0;
  bool failed = false;
  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVStream* stream = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
};

// The samples of one decoded frame: their bytes as the decoder holds them
// into `all`, and for FLAC as the STREAMINFO MD5 covers them (interleaved,
// little-endian, in the bytes the stream's sample width takes) into `flac`.
void addframe(const AVFrame* f, int bits, TMd5& all, TMd5* flac, std::vector<uint8_t>& scratch) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const int channels = f->ch_layout.nb_channels;
  const int width = av_get_bytes_per_sample(fmt);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const std::size_t n = static_cast<std::size_t>(f->nb_samples);
  if (planar)
    for (int c = 0; c < channels; ++c)
      all.add(f->extended_data[c], n * width);
  else
    all.add(f->extended_data[0], n * width * channels);
  if (!flac)
    return;
  const int outbytes = (bits + 7) / 8;
  scratch.resize(n * channels * outbytes);
  uint8_t* out = scratch.data();
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      const uint8_t* p = planar ? f->extended_data[c] + i * width : f->extended_data[0] + (i * channels + c) * width;
      int32_t v;
      if (width == 2) {
        int16_t s;
        std::memcpy(&s, p, 2);
        v = s;
      } else {
        std::memcpy(&v, p, 4);
        v >>= 32 - bits;  // the decoder's samples are left-aligned
      }
      for (int b = 0; b < outbytes; ++b)
        *out++ = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
    }
  flac->add(scratch.data(), scratch.size());
}

std::string digestof(TInput& in, bool decode, std::string& error) {
  if ((error = in.open()).empty() && decode)
    error = in.opendecoder();
  if (!error.empty())
    return std::string();
  TMd5 all;
  std::unique_ptr<TMd5> flac;
  const AVCodecParameters* par = in.stream->codecpar;
  const bool isflac = par->codec_id == AV_CODEC_ID_FLAC && par->extradata_size >= 34;
  const int bits = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : 16;
  if (decode && isflac && std::any_of(par->extradata + 18, par->extradata + 34, [](uint8_t b) { return b != 0; }))
    flac = std::make_unique<TMd5>();
  std::vector<uint8_t> scratch;
  auto receive = [&] {
    while (avcodec_receive_frame(in.ctx, in.frame) == 0) {
      addframe(in.frame, bits, all, flac.get(), scratch);
      av_frame_unref(in.frame);
    }
  };
  int r;
  while ((r = av_read_frame(in.fmt, in.pkt)) >= 0) {
    if (in.pkt->stream_index == in.stream->index) {
      if (!decode) {
        all.add(in.pkt->data, static_cast<std::size_t>(in.pkt->size));
      } else if (avcodec_send_packet(in.ctx, in.pkt) < 0) {
        av_packet_unref(in.pkt);
        error = "a frame does not decode";
        return std::string();
      } else {
        receive();
      }
    }
    av_packet_unref(in.pkt);
  }
  if (in.failed || r != AVERROR_EOF) {
    error = "the file cannot be read to its end";
    return std::string();
  }
  if (decode) {
    avcodec_send_packet(in.ctx, nullptr);
    receive();
  }
  if (flac && flac->hexdigest() != hex(par->extradata + 18, 16)) {
    error = "the decoded audio does not match the MD5 of its STREAMINFO";
    return std::string();
  }
  return all.hexdigest();
}

} // namespace

TAudioDigest avaudiodigest(const std::string& name, bool decode) {
  TAudioDigest d;
  try {
    TInput in(name);
    prepareffmpeg();
    d.digest = digestof(in, decode, d.error);
  } catch (const std::exception& e) {
    d.digest.clear();
    d.error = e.what();
  }
  return d;
}
