#!/bin/bash
# A library scanned into the cache, then retagged (every file's size and
# time change, its audio does not), then scanned again: the second scan is
# answered from the cache by the audio's identity. FILES 30-second tracks
# (200 by default) of FLAC (identity: the stored MD5), of WavPack, MP3 and
# Opus (a digest of the audio packets).
# Usage: bench/tags/retagcache.sh BUILD_FOLDER [FILES]
set -u
build=${1:?build folder}; files=${2:-200}; scan="$build/clipscope-scan"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sox -R -n -r 44100 -c 2 -b 16 "$work/seed.wav" synth 30 pinknoise tremolo 1 60 gain -9
for kind in flac wv mp3 opus; do
  mkdir -p "$work/$kind"
  for ((i = 0; i < files; i++)); do
    # A different gain each: no two files share their audio.
    sox "$work/seed.wav" "$work/t.wav" gain "-0.$((i % 10))$((i / 10))" 2>/dev/null
    ffmpeg -nostdin -loglevel error -y -i "$work/t.wav" -metadata title="t$i" "$work/$kind/$(printf %04d $i).$kind"
  done
  cache="$work/$kind.db"
  t0=$(date +%s.%N); "$scan" -q --lossy --json --loudness --dr --cache "$cache" "$work/$kind" > "$work/first"; t1=$(date +%s.%N)
  "$scan" -q --lossy --json --loudness --dr --cache "$cache" "$work/$kind" > /dev/null; t2=$(date +%s.%N)
  "$scan" -q --lossy --write-tags --tag-verdicts --dr "$work/$kind" > /dev/null; t3=$(date +%s.%N)
  "$scan" -q --lossy --json --loudness --dr --cache "$cache" "$work/$kind" > "$work/second"; t4=$(date +%s.%N)
  cmp -s "$work/first" "$work/second" && same=same || same=DIFFERENT
  printf "%s: %d files; first scan %.2f s, unchanged rescan %.2f s, tags written %.2f s, rescan after retagging %.2f s (rows %s)\n" \
    "$kind" "$files" "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t1" | bc)" "$(echo "$t3 - $t2" | bc)" "$(echo "$t4 - $t3" | bc)" "$same"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
