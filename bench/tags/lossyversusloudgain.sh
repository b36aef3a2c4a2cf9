#!/bin/bash
# The gains --write-tags writes into lossy files beside Debian's loudgain's:
# MP3 by lame (stereo and mono), Ogg Vorbis by oggenc, AAC in M4A by FFmpeg,
# Opus by opusenc (stereo and mono); an MP3 album and an Opus album, each
# given to loudgain as one album (-a). Opus gains are R128_* (1/256 dB,
# relative to -23 LUFS), compared in dB. loudgain 0.6.8 crashes writing
# into FFmpeg's M4A files, so its gain for those is read from its report
# (-O). Also: the decoded audio before and after on every file, and the
# rescan of the retagged files from the cache.
# Usage: bench/tags/lossyversusloudgain.sh BUILD_FOLDER
set -u
build=${1:?build folder}; scan="$build/clipscope-scan"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
lib="$work/lib"; mkdir -p "$lib/Mp3" "$lib/Opus" "$lib/Loose"
n=0
make() {  # name channels effects encoder-command (IN, OUT)
  n=$((n+1)); sox -R -n -r 44100 -c "$2" -b 16 "$work/s$n.wav" synth 30 $3
  cmd=${4//IN/\"$work/s$n.wav\"}; cmd=${cmd//OUT/\"$lib/$1\"}
  eval "$cmd"
}
make Mp3/01.mp3 2 "pinknoise tremolo 1 60 gain -9" "lame --quiet --ta Band --tl Record IN OUT"
make Mp3/02.mp3 2 "sine 440 sine 660 gain -15" "lame --quiet --ta Band --tl Record IN OUT"
make Mp3/03.mp3 1 "brownnoise gain -6" "lame --quiet -m m --ta Band --tl Record IN OUT"
make Opus/01.opus 2 "pinknoise gain -20" "opusenc --quiet --artist Band --album Talks IN OUT"
make Opus/02.opus 1 "pinknoise tremolo 3 70 gain -8" "opusenc --quiet --artist Band --album Talks IN OUT"
make Loose/a.ogg 2 "whitenoise gain -25" "oggenc -Q IN -o OUT"
make Loose/b.m4a 2 "brownnoise tremolo 2 50 gain -4" "ffmpeg -nostdin -v error -i IN -c:a aac OUT"
make Loose/c.ogg 1 "pinknoise gain -14" "oggenc -Q IN -o OUT"
cp -a "$lib" "$work/peer"
md5s() { find "$lib" -type f | sort | while read -r f; do echo "$(ffmpeg -nostdin -loglevel error -i "$f" -map 0:a -f md5 -) ${f#$lib/}"; done; }
md5s > "$work/before"
"$scan" -q --lossy --loudness --cache "$work/cache.db" -r "$lib" > /dev/null
/usr/bin/time -f "write run: %e s" "$scan" -q --lossy --albums --write-tags -r "$lib" > /dev/null 2>"$work/time"; cat "$work/time"
echo "== second run: $("$scan" -q --lossy --albums --write-tags -r "$lib" | grep -c ': written') written"
md5s > "$work/after"
cmp -s "$work/before" "$work/after" && echo "== decoded audio: equal before and after on all $(wc -l < "$work/before") files" || { echo "== decoded audio DIFFERS"; diff "$work/before" "$work/after"; }
/usr/bin/time -f "rescan of the retagged files with the cache: %e s" "$scan" -q --lossy --loudness --cache "$work/cache.db" -r "$lib" > /dev/null 2>"$work/time"; cat "$work/time"
(cd "$work/peer" && loudgain -q -a -s i Mp3/* >/dev/null 2>&1; loudgain -q -a -s i Opus/* >/dev/null 2>&1
 loudgain -q -s i Loose/*.ogg >/dev/null 2>&1)
tagof() { ffprobe -v error -show_entries "format_tags=$2:stream_tags=$2" -of default=nw=1:nk=1 "$1" | head -1 | sed 's/ dB//'; }
reported() { loudgain -q -O "$1" | awk -F'\t' 'NR == 2 { sub(/ dB/, "", $9); print $9 }'; }
echo "== ours against loudgain (track gain dB, album gain dB; Opus: R128 / 256)"
printf "%-14s %8s %8s %6s | %8s %8s %6s\n" file ours lg diff ours lg diff
find "$lib" -type f | sort | while read -r f; do
  r=${f#$lib/}; p="$work/peer/$r"
  case "$r" in
  *.opus) a=$(echo "scale=4; $(tagof "$f" R128_TRACK_GAIN) / 256" | bc); b=$(echo "scale=4; $(tagof "$p" R128_TRACK_GAIN) / 256" | bc)
          c=$(echo "scale=4; $(tagof "$f" R128_ALBUM_GAIN) / 256" | bc); d=$(echo "scale=4; $(tagof "$p" R128_ALBUM_GAIN) / 256" | bc)
          [ -z "$(tagof "$f" REPLAYGAIN_TRACK_GAIN)" ] || echo "  $r holds REPLAYGAIN_TRACK_GAIN";;
  *.m4a) a=$(tagof "$f" REPLAYGAIN_TRACK_GAIN); b=$(reported "$p"); c=0; d=0;;
  *) a=$(tagof "$f" REPLAYGAIN_TRACK_GAIN); b=$(tagof "$p" REPLAYGAIN_TRACK_GAIN)
     c=$(tagof "$f" REPLAYGAIN_ALBUM_GAIN); d=$(tagof "$p" REPLAYGAIN_ALBUM_GAIN)
     # Loose/ is one album to --albums (no album tags: its folder), none to loudgain without -a.
     [ -n "$d" ] || { c=0; d=0; };;
  esac
  printf "%-14s %8.3f %8.3f %6.3f | %8.3f %8.3f %6.3f\n" "$r" "$a" "$b" "$(echo "$a - $b" | bc)" "$c" "$d" "$(echo "$c - $d" | bc)"
done
