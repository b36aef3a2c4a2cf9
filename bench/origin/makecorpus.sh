#!/bin/bash
# The origin check's corpus, made at benchmark time into DIR (never kept
# with the sources): MIDI songs rendered with FluidSynth and the GM
# soundfont, Sonic Pi's recorded loops, their genuine variants, and their
# transcodes through FFmpeg's lossy encoders decoded back to 16-bit WAV or
# FLAC. Writes DIR/manifest.tsv, one line a file:
#   file  group  kind  bits_used  upsampled_from_hz
# kind: genuine (must never read lossy), easy (must read lossy), hard
# (lossy or undecided, never lossless).
#
# Usage: makecorpus.sh DIR [JOBS]
set -euo pipefail
dir=$1
jobs=${2:-4}
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
midi=/usr/share/planetblupi/music
loops=/usr/share/sonic-pi/samples
seconds=40

for tool in fluidsynth ffmpeg sox; do
  command -v $tool >/dev/null || { echo "makecorpus: $tool is needed (make bench installs it)" >&2; exit 2; }
done
[ -f $sf2 ] && [ -d $midi ] && [ -d $loops ] || {
  echo "makecorpus: fluid-soundfont-gm, planetblupi-music-midi and sonic-pi-samples are needed" >&2; exit 2; }

mkdir -p "$dir/src"
cd "$dir"
if [ -f manifest.tsv ]; then exit 0; fi

# A song's first $seconds at RATE as 32-bit float: FluidSynth renders the
# whole song otherwise (some loop for half an hour). Gain 0.08 leaves every
# song short of full scale; the level is set afterwards by normalising.
render() {  # song rate out.f32
  fluidsynth -ni -q -T raw -O float -r $2 -g 0.08 -F - $sf2 $midi/music00$1.mid 2>/dev/null |
    head -c $(($2 * 8 * seconds)) >"$3" || true
}
float() { echo "-t f32 -r $1 -c 2"; }

# Masters: songs 0-9 at 44.1 kHz, songs 0-2 at 48 and at 96 kHz; three
# Sonic Pi medleys of loops at 44.1 kHz.
for s in 0 1 2 3 4 5 6 7 8 9; do echo "$s 44100"; done >src/renders
for s in 0 1 2; do echo "$s 48000"; echo "$s 96000"; done >>src/renders
xargs -P "$jobs" -L 1 bash -c "$(declare -f render); sf2=$sf2 midi=$midi seconds=$seconds; "'render $0 $1 src/m$0-$1.f32' <src/renders

medley() {  # out loops...
  local out=$1; shift
  local parts=()
  for l in "$@"; do parts+=("$loops/$l.flac" "$loops/$l.flac"); done
  sox -R "${parts[@]}" -b 16 -r 44100 -c 2 "$out" gain -n -1
}
medley src/s0.wav loop_amen_full loop_garzul loop_compus
medley src/s1.wav loop_safari loop_mika loop_tabla guit_em9
medley src/s2.wav ambi_piano loop_electric loop_breakbeat loop_mehackit1

manifest=manifest.tsv.part
: >$manifest
add() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" >>$manifest; }

# Genuine CD renders: normalised to -1 dBFS, dithered to 16 bits as a
# mastering tool does.
for s in 0 1 2 3 4 5 6 7 8 9; do
  sox -R $(float 44100) src/m$s-44100.f32 -b 16 cd-m$s.wav gain -n -1
  add cd-m$s.wav "genuine CD" genuine 16 null
done
for s in 0 1 2; do
  cp src/s$s.wav cd-s$s.wav
  add cd-s$s.wav "genuine CD" genuine 16 null
done

# Genuine variants.
for s in 0 1 2; do
  # From 48 kHz: SoX's resampler (wall near 21 kHz) and FFmpeg's.
  sox -R $(float 48000) src/m$s-48000.f32 -b 16 -r 44100 from48-sox-m$s.wav gain -n -1
  add from48-sox-m$s.wav "resampled from 48 kHz" genuine 16 null
  sox -R $(float 48000) src/m$s-48000.f32 -b 16 src/m$s-48k.wav gain -n -1
  ffmpeg -v error -y -i src/m$s-48k.wav -ar 44100 -c:a pcm_s16le from48-swr-m$s.wav
  add from48-swr-m$s.wav "resampled from 48 kHz" genuine 16 null
  # An old master: rolling off from 10 kHz, 12 dB an octave and more.
  sox -R $(float 44100) src/m$s-44100.f32 -b 16 rolled-m$s.wav gain -6 lowpass 10000 lowpass 10000 gain -n -1
  add rolled-m$s.wav "gently low-passed" genuine 16 null
  sox -R $(float 44100) src/m$s-44100.f32 -b 24 r24-m$s.wav gain -n -1
  add r24-m$s.wav "24-bit render" genuine 24 null
  sox -R $(float 96000) src/m$s-96000.f32 -b 24 r96-m$s.wav gain -n -1
  add r96-m$s.wav "96 kHz render" genuine 24 null
done
sox -R -G src/s0.wav rolled-s0.flac lowpass 10000 lowpass 10000
add rolled-s0.flac "gently low-passed" genuine 16 null

# Transcodes, each setting on two songs and a medley, decoded back to 16
# bits (FLAC for every other one).
settings=(
  "mp3-cbr128|easy|-c:a libmp3lame -b:a 128k|mp3"
  "mp3-cbr192|easy|-c:a libmp3lame -b:a 192k|mp3"
  "mp3-cbr256|easy|-c:a libmp3lame -b:a 256k|mp3"
  "mp3-cbr320|easy|-c:a libmp3lame -b:a 320k|mp3"
  "mp3-v0|hard|-c:a libmp3lame -q:a 0|mp3"
  "mp3-v2|easy|-c:a libmp3lame -q:a 2|mp3"
  "mp3-v4|easy|-c:a libmp3lame -q:a 4|mp3"
  "mp3-v6|easy|-c:a libmp3lame -q:a 6|mp3"
  "aac-128|easy|-c:a aac -b:a 128k|m4a"
  "aac-192|easy|-c:a aac -b:a 192k|m4a"
  "aac-256|hard|-c:a aac -b:a 256k|m4a"
  "vorbis-q3|easy|-c:a libvorbis -q:a 3|ogg"
  "vorbis-q6|easy|-c:a libvorbis -q:a 6|ogg"
  "vorbis-q8|hard|-c:a libvorbis -q:a 8|ogg"
  "opus-96|easy|-c:a libopus -b:a 96k|opus"
  "opus-128|easy|-c:a libopus -b:a 128k|opus"
  "opus-192|hard|-c:a libopus -b:a 192k|opus"
)
: >src/jobs
n=0
for line in "${settings[@]}"; do
  IFS='|' read -r name kind options ext <<<"$line"
  for src in cd-m3.wav cd-m7.wav cd-s1.wav; do
    base=${src%.wav}
    out=$name-${base#cd-}.$([ $((n % 2)) = 0 ] && echo wav || echo flac)
    n=$((n + 1))
    echo "ffmpeg -v error -y -i $src $options src/$out.$ext && ffmpeg -v error -y -i src/$out.$ext -ar 44100 -sample_fmt s16 $out" >>src/jobs
    add "$out" "${name%%-*} ${name#*-}" "$kind" 16 null
  done
done
# Careless remasters: decoded, turned down 3 dB and dithered to 16 bits.
xargs -P "$jobs" -I{} bash -c {} <src/jobs
for name in mp3-cbr192 mp3-v2 aac-192 vorbis-q6 opus-128; do
  sox -R -G $(ls $name-m7.*) $name-m7-down.wav gain -3 dither
  add "$name-m7-down.wav" "transcode -3 dB dithered" easy 16 null
done

# Padded and upsampled copies of CD material.
for s in 4 5; do
  sox -R cd-m$s.wav -b 24 pad24-m$s.wav
  add pad24-m$s.wav "padded 24-bit" genuine 16 null
  sox -R cd-m$s.wav -r 96000 up96-sox-m$s.wav
  add up96-sox-m$s.wav "upsampled to 96 kHz" genuine 16 44100
done
sox -R cd-s2.wav -b 24 pad24-s2.flac
add pad24-s2.flac "padded 24-bit" genuine 16 null
ffmpeg -v error -y -i cd-m6.wav -ar 96000 -c:a pcm_s16le up96-swr-m6.wav
add up96-swr-m6.wav "upsampled to 96 kHz" genuine 16 44100
sox -R from48-sox-m0.wav -r 96000 up96-from48-m0.wav
add up96-from48-m0.wav "upsampled to 96 kHz" genuine 16 44100

rm -rf src
mv $manifest manifest.tsv
