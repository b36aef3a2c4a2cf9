#!/bin/bash
# Builds tools/sanitize/ffmpeghandover.c with ThreadSanitizer, makes 20 s
# of 16-bit and of 24-bit FLAC and of WavPack with ffmpeg, and runs every
# mode five times on each: the reports per run, and how many of them have
# an earlier access other than FFmpeg allocating or zeroing a buffer (inside
# av_malloc or av_buffer_allocz, what tsan.supp suppresses).
# Usage: ffmpeghandover.sh [FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="${1:-$(mktemp -d)}"
mkdir -p "$dir"
gcc -O1 -g -fsanitize=thread "$here/ffmpeghandover.c" -o "$dir/ffmpeghandover" \
  $(pkg-config --cflags --libs libavformat libavcodec libavutil)
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=20" -ac 2 "$dir/s16.flac"
ffmpeg -nostdin -v error -y -i "$dir/s16.flac" -sample_fmt s32 "$dir/s24.flac"
ffmpeg -nostdin -v error -y -i "$dir/s16.flac" "$dir/s16.wv"
for file in s16.flac s24.flac s16.wv; do
  for mode in one frames waiting locked; do
    counts="" others=0
    for run in 1 2 3 4 5; do
      TSAN_OPTIONS=exitcode=0 "$dir/ffmpeghandover" "$dir/$file" $mode >/dev/null 2>"$dir/log"
      counts="$counts $(grep -c 'WARNING: ThreadSanitizer' "$dir/log" || true)"
      # A report's earlier access: the first frame after "Previous" that is
      # not the sanitizer's own interceptor.
      others=$((others + $(awk '/^  Previous/{p=1; next}
        p && /#[0-9]/ && !/libtsan|sanitizer_common/{if ($0 !~ /av_malloc|av_buffer_allocz/) n++; p=0}
        END{print n+0}' "$dir/log")))
    done
    printf '%-9s %-8s reports per run:%s   not from av_malloc: %d\n' "$file" "$mode" "$counts" "$others"
  done
done
