/* The evidence behind tools/sanitize/tsan.supp: FFmpeg's frame hand-over
   under ThreadSanitizer, with no code of ours in the way. One file is
   decoded as the scanner decodes it (avcodec_send_packet and
   avcodec_receive_frame, frame threads, the samples copied out on the
   calling thread), in one of four modes:
     one      one decoding thread: the control, no report expected;
     frames   FFmpeg's frame threads, as the scanner runs them;
     waiting  frame threads, the caller pausing 2 ms after each frame, so
              that it always finds the decoder done and FFmpeg hands the
              frame over on its atomic state word alone, never through its
              progress mutex;
     locked   frame threads, the frames' buffers from a get_buffer2 of ours
              that allocates under a mutex the caller also takes after each
              frame: the same hand-over with one edge the sanitizer sees.
   tools/sanitize/ffmpeghandover.sh builds it with -fsanitize=thread, runs
   every mode several times and counts the reports, and those whose earlier
   access is not FFmpeg allocating or zeroing the memory. */
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pthread_mutex_t handover = PTHREAD_MUTEX_INITIALIZER;

static void freelocked(void *opaque, uint8_t *data) {
  (void)opaque;
  pthread_mutex_lock(&handover);
  av_free(data);
  pthread_mutex_unlock(&handover);
}

/* Runs on a decoding thread. */
static int getlocked(AVCodecContext *c, AVFrame *f, int flags) {
  (void)c;
  (void)flags;
  int linesize = 0;
  const int size = av_samples_get_buffer_size(&linesize, f->ch_layout.nb_channels, f->nb_samples, f->format, 0);
  if (size < 0)
    return size;
  pthread_mutex_lock(&handover);
  uint8_t *data = av_malloc((size_t)size + 64);
  AVBufferRef *ref = data ? av_buffer_create(data, (size_t)size + 64, freelocked, NULL, 0) : NULL;
  pthread_mutex_unlock(&handover);
  if (!ref) {
    av_free(data);
    return AVERROR(ENOMEM);
  }
  f->buf[0] = ref;
  av_samples_fill_arrays(f->data, &f->linesize[0], data, f->ch_layout.nb_channels, f->nb_samples, f->format, 0);
  f->extended_data = f->data;
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE one|frames|waiting|locked\n", argv[0]);
    return 2;
  }
  const char *mode = argv[2];
  const int locked = strcmp(mode, "locked") == 0;
  AVFormatContext *fmt = NULL;
  if (avformat_open_input(&fmt, argv[1], NULL, NULL) < 0)
    return 2;
  avformat_find_stream_info(fmt, NULL);
  const AVCodec *codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
  ctx->thread_count = strcmp(mode, "one") == 0 ? 1 : 0;
  ctx->thread_type = FF_THREAD_FRAME;
  if (locked) {
    ctx->get_buffer2 = getlocked;
#if LIBAVCODEC_VERSION_MAJOR < 60
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ctx->thread_safe_callbacks = 1; /* else FFmpeg calls it on our thread */
#pragma GCC diagnostic pop
#endif
  }
  if (avcodec_open2(ctx, codec, NULL) < 0)
    return 2;
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  static unsigned char out[1 << 20];
  long frames = 0;
  int draining = 0;
  for (;;) {
    const int r = avcodec_receive_frame(ctx, frame);
    if (r >= 0) {
      if (locked) {
        pthread_mutex_lock(&handover);
        pthread_mutex_unlock(&handover);
      }
      if (strcmp(mode, "waiting") == 0)
        usleep(2000);
      const size_t bytes = (size_t)av_samples_get_buffer_size(NULL, 1, frame->nb_samples, frame->format, 1);
      memcpy(out, frame->extended_data[0], bytes < sizeof out ? bytes : sizeof out);
      frames += frame->nb_samples;
      continue;
    }
    if (r == AVERROR_EOF || draining)
      break;
    if (av_read_frame(fmt, pkt) < 0) {
      draining = 1;
      avcodec_send_packet(ctx, NULL);
      continue;
    }
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
  }
  printf("%s: %ld frames on %d decoding threads\n", mode, frames, ctx->thread_count);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return 0;
}
