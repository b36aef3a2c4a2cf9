#include "audio/avdigest.h"

#include "audio/avdecoder.h"
#include "audio/avsource.h"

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

// The file opened as TAvSource opens it (TDecoder::openinput: the same
// descriptor-only reading, format and codec lists and probe limits), with
// a decoder of its own on one thread that conceals nothing either.
struct TInput {
  explicit TInput(const std::string& name) : in(name) {}
  ~TInput() {
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  void open() {
    in.openinput(true);
    in.pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (!in.pkt || !frame)
      throw std::bad_alloc();
  }

  std::string opendecoder() {
    const AVCodec* codec = avcodec_find_decoder(in.stream->codecpar->codec_id);
    if (!codec)
      return "no decoder";
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, in.stream->codecpar) < 0)
      throw std::bad_alloc();
    ctx->thread_count = 1;
    return avcodec_open2(ctx, codec, nullptr) < 0 ? "the decoder cannot be opened" : "";
  }

  TAvSource::TDecoder in;
  AVCodecContext* ctx = nullptr;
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

std::string digestof(TInput& input, bool decode, std::string& error) {
  input.open();
  TAvSource::TDecoder& in = input.in;
  // A lossy codec's decoded samples are floating point, of no bits a file
  // stores, and FFmpeg's decoders change them from one release to the next
  // in the last bits: its packets are what tagging must leave as they were.
  decode = decode && !in.lossy;
  if (decode && !(error = input.opendecoder()).empty())
    return std::string();
  TMd5 all;
  std::unique_ptr<TMd5> flac;
  const AVCodecParameters* par = in.stream->codecpar;
  const bool isflac = par->codec_id == AV_CODEC_ID_FLAC && par->extradata_size >= 34;
  // The decoder's width, from the stream's header as it opened (a FLAC's
  // STREAMINFO); the demuxer alone does not always tell it.
  const int bits = decode && input.ctx->bits_per_raw_sample > 0 ? input.ctx->bits_per_raw_sample
                   : par->bits_per_raw_sample > 0               ? par->bits_per_raw_sample
                                                                : 16;
  if (decode && isflac && std::any_of(par->extradata + 18, par->extradata + 34, [](uint8_t b) { return b != 0; }))
    flac = std::make_unique<TMd5>();
  std::vector<uint8_t> scratch;
  auto receive = [&] {
    while (avcodec_receive_frame(input.ctx, input.frame) == 0) {
      addframe(input.frame, bits, all, flac.get(), scratch);
      av_frame_unref(input.frame);
    }
  };
  int r;
  while ((r = av_read_frame(in.fmt, in.pkt)) >= 0) {
    if (in.pkt->stream_index == in.stream->index) {
      if (!decode) {
        all.add(in.pkt->data, static_cast<std::size_t>(in.pkt->size));
      } else if (avcodec_send_packet(input.ctx, in.pkt) < 0) {
        av_packet_unref(in.pkt);
        error = "a frame does not decode";
        return std::string();
      } else {
        receive();
      }
    }
    av_packet_unref(in.pkt);
  }
  if (in.ioerror || r != AVERROR_EOF) {
    error = "the file cannot be read to its end";
    return std::string();
  }
  if (decode) {
    avcodec_send_packet(input.ctx, nullptr);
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
    d.digest = digestof(in, decode, d.error);
  } catch (const std::exception& e) {
    d.digest.clear();
    d.error = e.what();
  }
  return d;
}
