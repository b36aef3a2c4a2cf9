#include "audio/avflacwriter.h"

#include "audio/readfile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int iobufferbytes = 64 * 1024;

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

class TAvFlacWriter : public TFlacWriter {
public:
  TAvFlacWriter(int fd, const std::string& name, int32_t channels, int32_t samplerate);
  ~TAvFlacWriter() override;
  TAvFlacWriter(const TAvFlacWriter&) = delete;
  TAvFlacWriter& operator=(const TAvFlacWriter&) = delete;
  void write(const int32_t* samples, std::size_t frames) override;
  void finish() override;

private:
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  static int put(void* opaque, const uint8_t* data, int bytes);
#else
  static int put(void* opaque, uint8_t* data, int bytes);
#endif
  static int64_t seek(void* opaque, int64_t offset, int whence);
  void fail(const std::string& what, int code);
  void release();
  void encode(bool last);
  void drain();

  int fd_;
  std::string name_;
  int32_t channels_;
  int writeerrno_ = 0;  // the system's reason of the first failed write
  AVCodecContext* encoder_ = nullptr;
  AVFormatContext* muxer_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<int32_t> pending_;  // fewer frames than the encoder's block, left-justified
  int64_t next_ = 0;              // the next frame's number
};

// The writing of the temporary file is ours: through its descriptor only,
// so that it is never opened by name a second time.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int TAvFlacWriter::put(void* opaque, const uint8_t* data, int bytes) {
#else
int TAvFlacWriter::put(void* opaque, uint8_t* data, int bytes) {
#endif
  auto* self = static_cast<TAvFlacWriter*>(opaque);
  int left = bytes;
  while (left > 0) {
    const ssize_t n = ::write(self->fd_, data, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      self->writeerrno_ = n < 0 ? errno : ENOSPC;
      return AVERROR(self->writeerrno_);
    }
    data += n;
    left -= static_cast<int>(n);
  }
  return bytes;
}

int64_t TAvFlacWriter::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TAvFlacWriter*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(self->fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

void TAvFlacWriter::fail(const std::string& what, int code) {
  // A failed write shows as the system's reason, as the WAV writer's does.
  if (writeerrno_ != 0)
    throw EFileError(name_ + ": " + std::strerror(writeerrno_));
  throw EFileError(name_ + ": " + what + ": " + averror(code));
}

TAvFlacWriter::TAvFlacWriter(int fd, const std::string& name, int32_t channels, int32_t samplerate)
    : fd_(fd), name_(name), channels_(channels) {
  try {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (!codec || !(encoder_ = avcodec_alloc_context3(codec)) || !(packet_ = av_packet_alloc()) ||
        !(frame_ = av_frame_alloc()))
      throw EFileError(name + ": FFmpeg's FLAC encoder is not there");
    // 24 bits in 32-bit words, which the encoder takes left-justified.
    encoder_->sample_fmt = AV_SAMPLE_FMT_S32;
    encoder_->bits_per_raw_sample = 24;
    encoder_->sample_rate = samplerate;
    encoder_->time_base = AVRational{1, samplerate};
    av_channel_layout_default(&encoder_->ch_layout, channels);
    // The same samples give the same file, whichever FFmpeg wrote it.
    encoder_->flags |= AV_CODEC_FLAG_BITEXACT;
    if (int r = avcodec_open2(encoder_, codec, nullptr); r < 0)
      fail("the FLAC encoder refuses " + std::to_string(channels) + " channels at " + std::to_string(samplerate) +
               " Hz",
           r);
    if (int r = avformat_alloc_output_context2(&muxer_, nullptr, "flac", nullptr); r < 0)
      fail("no FLAC muxer", r);
    muxer_->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(muxer_, nullptr);
    if (!stream)
      throw std::bad_alloc();
    if (int r = avcodec_parameters_from_context(stream->codecpar, encoder_); r < 0)
      fail("the stream", r);
    stream->time_base = encoder_->time_base;
    auto* buffer = static_cast<unsigned char*>(av_malloc(iobufferbytes));
    if (!buffer || !(io_ = avio_alloc_context(buffer, iobufferbytes, 1, this, nullptr, put, seek))) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    // Seekable: the muxer goes back to the header for the length and MD5.
    io_->seekable = AVIO_SEEKABLE_NORMAL;
    muxer_->pb = io_;
    if (int r = avformat_write_header(muxer_, nullptr); r < 0)
      fail("the header", r);
    frame_->format = AV_SAMPLE_FMT_S32;
    frame_->nb_samples = encoder_->frame_size;
    if (int r = av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout); r < 0)
      fail("the channels", r);
    if (int r = av_frame_get_buffer(frame_, 0); r < 0)
      fail("a frame", r);
  } catch (...) {
    release();
    throw;
  }
}

TAvFlacWriter::~TAvFlacWriter() { release(); }

void TAvFlacWriter::release() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&encoder_);
  if (muxer_) {
    muxer_->pb = nullptr;
    avformat_free_context(muxer_);
    muxer_ = nullptr;
  }
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

void TAvFlacWriter::drain() {
  for (;;) {
    const int r = avcodec_receive_packet(encoder_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
      return;
    if (r < 0)
      fail("encoding", r);
    packet_->stream_index = 0;
    av_packet_rescale_ts(packet_, encoder_->time_base, muxer_->streams[0]->time_base);
    const int w = av_write_frame(muxer_, packet_);
    av_packet_unref(packet_);
    if (w < 0 || io_->error < 0)
      fail("writing", w < 0 ? w : io_->error);
  }
}

// The pending frames as one block of the encoder's: a whole one, or with
// `last` what is left.
void TAvFlacWriter::encode(bool last) {
  const auto block = static_cast<std::size_t>(encoder_->frame_size);
  const std::size_t frames = pending_.size() / static_cast<std::size_t>(channels_);
  if (frames == 0 || (!last && frames < block))
    return;
  if (int r = av_frame_make_writable(frame_); r < 0)
    fail("a frame", r);
  frame_->nb_samples = static_cast<int>(frames);
  frame_->pts = next_;
  std::memcpy(frame_->data[0], pending_.data(), pending_.size() * sizeof(int32_t));
  next_ += static_cast<int64_t>(frames);
  pending_.clear();
  if (int r = avcodec_send_frame(encoder_, frame_); r < 0)
    fail("encoding", r);
  drain();
}

void TAvFlacWriter::write(const int32_t* samples, std::size_t frames) {
  const auto block = static_cast<std::size_t>(encoder_->frame_size) * static_cast<std::size_t>(channels_);
  const std::size_t count = frames * static_cast<std::size_t>(channels_);
  for (std::size_t i = 0; i < count; ++i) {
    pending_.push_back(static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << 8));
    if (pending_.size() == block)
      encode(false);
  }
}

void TAvFlacWriter::finish() {
  encode(true);
  if (int r = avcodec_send_frame(encoder_, nullptr); r < 0)
    fail("encoding", r);
  drain();
  if (int r = av_write_trailer(muxer_); r < 0)
    fail("the header's length and MD5", r);
  avio_flush(io_);
  if (io_->error < 0)
    fail("writing", io_->error);
}

} // namespace

std::unique_ptr<TFlacWriter> openavflacwriter(int fd, const std::string& name, int32_t channels, int32_t samplerate) {
  return std::make_unique<TAvFlacWriter>(fd, name, channels, samplerate);
}
