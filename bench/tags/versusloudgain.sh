#!/bin/bash
# The gains and peaks --write-tags writes beside Debian's loudgain's, on a
# mixed library: FLAC, WavPack, ALAC, AIFF and WAV, mono and stereo, 16 and
# 24 bits, a two-disc album with a bonus track; each album given to
# loudgain as one album (-a), as it is used. Also: the decoded audio before
# and after on every file, the dry run's output, a second run, and the
# album over CD1/CD2 against FFmpeg's meter over the discs joined.
# Usage: bench/tags/versusloudgain.sh BUILD_FOLDER
set -u
build=${1:?build folder}; scan="$build/clipscope-scan"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
lib="$work/lib"; mkdir -p "$lib/Record/CD1" "$lib/Record/CD2" "$lib/Mono" "$lib/Mixed"
n=0
make() {  # name channels bits codec effects album disc [album artist]
  n=$((n+1)); sox -R -n -r 44100 -c "$2" -b "$3" "$work/s$n.wav" synth 30 $5
  extra=""; [ "$4" = pcm_s16be ] && extra="-write_id3v2 1"
  ffmpeg -nostdin -loglevel error -y -i "$work/s$n.wav" -c:a "$4" $extra -metadata album_artist="${8-Band}" \
    -metadata album="$6" -metadata disc="$7" "$lib/$1"
  cp "$work/s$n.wav" "$work/join$n.wav"
}
make Record/CD1/01.flac 2 16 flac "pinknoise tremolo 1 60 gain -9" Record 1
make Record/CD1/02.flac 2 24 flac "sine 440 sine 660 gain -15" Record 1
make Record/CD2/01.flac 2 16 flac "brownnoise gain -6" Record 2
make Record/bonus.flac 2 16 flac "pinknoise gain -20" Record 2
make Mono/a.flac 1 16 flac "pinknoise tremolo 3 70 gain -8" Talks 1
make Mono/b.wv 1 16 wavpack "whitenoise gain -25" Talks 1
# FFmpeg writes no album artist into a WAV file's INFO list: this album
# has none, one album title in one folder.
make Mixed/a.wv 2 16 wavpack "pinknoise gain -11" Mixed 1 ""
make Mixed/b.m4a 2 16 alac "brownnoise tremolo 2 50 gain -4" Mixed 1 ""
make Mixed/c.aiff 2 16 pcm_s16be "pinknoise gain -14" Mixed 1 ""
make Mixed/d.wav 1 16 pcm_s16le "sine 1000 gain -3" Mixed 1 ""
cp -a "$lib" "$work/peer"
find "$lib" -type f | sort | while read -r f; do echo "$(ffmpeg -nostdin -loglevel error -i "$f" -map 0:a -f md5 -) ${f#$lib/}"; done > "$work/before"
echo "== dry run (first lines)"; "$scan" -q --albums --write-tags --dry-run -r "$lib" | grep -A6 "tags .*CD1/01" | head -8
/usr/bin/time -f "write run: %e s" "$scan" -q --albums --write-tags -r "$lib" > "$work/written" 2>"$work/time"; cat "$work/time"
echo "== second run: $("$scan" -q --albums --write-tags -r "$lib" | grep -c 'up to date') files up to date, $("$scan" -q --albums --write-tags -r "$lib" | grep -c ': written') written"
find "$lib" -type f | sort | while read -r f; do echo "$(ffmpeg -nostdin -loglevel error -i "$f" -map 0:a -f md5 -) ${f#$lib/}"; done > "$work/after"
cmp -s "$work/before" "$work/after" && echo "== decoded audio: equal before and after on all $(wc -l < "$work/before") files" || { echo "== decoded audio DIFFERS"; diff "$work/before" "$work/after"; }
(cd "$work/peer" && loudgain -q -a -s i Record/CD1/*.flac Record/CD2/*.flac Record/bonus.flac >/dev/null 2>&1
 loudgain -q -a -s i Mono/* >/dev/null 2>&1; loudgain -q -a -s i Mixed/* >/dev/null 2>&1)
# FFmpeg reads no ID3v2 chunk of a WAV file (where TagLib, and so both
# programs, write): there the frame is read from the bytes.
tagof() {
  v=$(ffprobe -v error -show_entries "format_tags=$2:stream_tags=$2" -of default=nw=1:nk=1 "$1" | head -1)
  [ -n "$v" ] || v=$(tr '\0' '\n' < "$1" | grep -a -A1 "$2\$" | tail -1 | grep -a -o '^-\?[0-9.]*')
  echo "$v" | sed 's/ dB//'
}
echo "== ours against loudgain (track gain dB, album gain dB, track peak)"
printf "%-22s %8s %8s %6s | %8s %8s %6s | %9s %9s %9s\n" file ours lg diff ours lg diff ours lg diff
find "$lib" -type f | sort | while read -r f; do
  r=${f#$lib/}; p="$work/peer/$r"
  a=$(tagof "$f" REPLAYGAIN_TRACK_GAIN); b=$(tagof "$p" REPLAYGAIN_TRACK_GAIN)
  c=$(tagof "$f" REPLAYGAIN_ALBUM_GAIN); d=$(tagof "$p" REPLAYGAIN_ALBUM_GAIN)
  e=$(tagof "$f" REPLAYGAIN_TRACK_PEAK); g=$(tagof "$p" REPLAYGAIN_TRACK_PEAK)
  printf "%-22s %8s %8s %6.2f | %8s %8s %6.2f | %9s %9s %9.6f\n" "$r" "$a" "$b" "$(echo "$a - $b" | bc)" "$c" "$d" \
    "$(echo "$c - $d" | bc)" "$e" "$g" "$(echo "$e - $g" | bc)"
done
echo "== album Record over CD1, CD2 and the bonus track"
sox "$work/join1.wav" "$work/join2.wav" "$work/join3.wav" "$work/join4.wav" -b 24 "$work/joined.wav"
ours=$("$scan" -q --json --loudness --albums -r "$lib/Record" | grep '"album_title": "Record"' | grep -o '"integrated_lufs": [-0-9.]*')
ff=$(ffmpeg -nostats -hide_banner -i "$work/joined.wav" -af ebur128 -f null - 2>&1 | grep -A1 "Integrated loudness" | grep -o "I: *[-0-9.]*")
echo "ours $ours LUFS; FFmpeg's ebur128 over the discs joined: $ff LUFS"
