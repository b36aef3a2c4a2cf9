#!/bin/bash
# Kills clipscope-scan --write-tags at random moments, KILLS times (200 by
# default), on a small tagged library of FLAC, WavPack, ALAC, AIFF, WAV,
# MP3 and Opus files, mono and stereo; after each kill every file must
# decode to the audio it had and hold either none of the written tags or all
# of them (an Opus file's are R128_TRACK_GAIN and R128_ALBUM_GAIN).
# Usage: bench/tags/killwrite.sh BUILD_FOLDER [KILLS]
set -u
build=${1:?build folder}; kills=${2:-200}
scan="$build/clipscope-scan"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pristine/CD1" "$work/pristine/CD2"
n=0
for entry in "CD1/01.flac:2:flac" "CD1/02.wv:2:wavpack" "CD2/01.m4a:2:alac" "CD2/02.aiff:1:pcm_s16be" "CD2/03.wav:1:pcm_s16le" "CD1/03.flac:1:flac" "CD1/04.mp3:2:libmp3lame" "CD2/04.opus:1:libopus"; do
  IFS=: read -r name ch codec <<<"$entry"; n=$((n+1))
  sox -R -n -r 44100 -c "$ch" -b 16 "$work/t$n.wav" synth 20 pinknoise tremolo $n 50 gain -$((n*3))
  ffmpeg -nostdin -loglevel error -y -i "$work/t$n.wav" -c:a "$codec" -metadata album_artist=Band -metadata album=Record "$work/pristine/$name"
done
declare -A md5
for f in $(cd "$work/pristine" && find . -type f | sort); do
  md5[$f]=$(ffmpeg -nostdin -loglevel error -i "$work/pristine/$f" -map 0:a -f md5 -)
done
start=$(date +%s.%N)
cp -a "$work/pristine" "$work/lib"; "$scan" -q --lossy --albums --dr --write-tags -r "$work/lib" >/dev/null
whole=$(echo "$(date +%s.%N) - $start" | bc)
echo "one whole run: ${whole} s"
damaged=0; old=0; new=0; mixed=0
for ((k = 0; k < kills; k++)); do
  rm -rf "$work/lib"; cp -a "$work/pristine" "$work/lib"
  "$scan" -q --lossy --albums --dr --write-tags -r "$work/lib" >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v w="$whole" -v r="$RANDOM" 'BEGIN { printf "%.4f", w * r / 32768 }')"
  kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  for f in "${!md5[@]}"; do
    now=$(ffmpeg -nostdin -loglevel error -i "$work/lib/$f" -map 0:a -f md5 - 2>/dev/null)
    [ "$now" = "${md5[$f]}" ] || { damaged=$((damaged+1)); echo "damaged after kill $k: $f"; }
    first=REPLAYGAIN_TRACK_GAIN; second=REPLAYGAIN_REFERENCE_LOUDNESS
    case "$f" in *.opus) first=R128_TRACK_GAIN; second=R128_ALBUM_GAIN;; esac
    g=$(ffprobe -v error -show_entries "format_tags=$first:stream_tags=$first" -of default=nw=1:nk=1 "$work/lib/$f" | head -1)
    r=$(ffprobe -v error -show_entries "format_tags=$second:stream_tags=$second" -of default=nw=1:nk=1 "$work/lib/$f" | head -1)
    if [ -z "$g" ] && [ -z "$r" ]; then old=$((old+1)); elif [ -n "$g" ] && [ -n "$r" ]; then new=$((new+1)); else mixed=$((mixed+1)); fi
  done
done
echo "kills: $kills, files checked: $((kills * ${#md5[@]})), damaged: $damaged, old: $old, new: $new, half-tagged: $mixed"
