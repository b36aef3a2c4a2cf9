#!/bin/bash
# The accuracy corpus, made at benchmark time into DIR (never kept with the
# sources). Sources of several kinds of genuine material, 12 s each at
# 44.1 kHz: FluidSynth renders of MIDI songs (as mixed, and as a slowly
# compressed master), grooves of Sonic Pi's recorded drum hits sequenced at
# fixed velocity, Sonic Pi's recorded loops repeated sample for sample,
# espeak-ng speech, steady tones and noise. Each source's clean twin is a
# file of the corpus, and from it come the damaged copies: hard clipping by
# accuracy_make (so the clipped positions are known), turned down and
# dithered, resampled, through MP3, AAC and Opus; soft clipping by
# accuracy_make, FFmpeg's asoftclip and SoX's overdrive; limiting by FFmpeg's
# alimiter and acompressor and SoX's compand. Writes DIR/manifest.tsv, one
# line a file:
#   file  source  kind  half  class  process  level_db  drive_db  codec  clipped_samples
# half: tune or held (by source, alternating within each kind); class:
# clean, clean-coded, hard, hard-low, hard-down, hard-resampled, hard-coded,
# soft, limiter. A hard file's mask (a bit per sample) is FILE.mask.
#
# Usage: makecorpus.sh DIR MAKER [JOBS]  (MAKER: the accuracy_make program)
set -euo pipefail
dir=$1
maker=$2
jobs=${3:-6}
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
midi=/usr/share/planetblupi/music
samples=/usr/share/sonic-pi/samples
seconds=12

for tool in fluidsynth ffmpeg sox espeak-ng; do
  command -v $tool >/dev/null || { echo "makecorpus: $tool is needed (make bench-deps installs it)" >&2; exit 2; }
done
[ -f $sf2 ] && [ -d $midi ] && [ -d $samples ] || {
  echo "makecorpus: fluid-soundfont-gm, planetblupi-music-midi and sonic-pi-samples are needed" >&2; exit 2; }
mkdir -p "$dir/src"
cd "$dir"
[ -f manifest.tsv ] && exit 0

# ---- Sources: each line "name kind command" -------------------------------
: >src/sources
src() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>src/sources; }
for s in 0 1 2 3 4 5 6 7 8 9; do
  render() { echo "fluidsynth -ni -q -T raw -O float -r 44100 -g 0.08 -F - $sf2 $midi/music00$s.mid 2>/dev/null | head -c \$((44100 * 8 * 20)) >src/$1$s.f32 || true"; }
  src mix$s midi-mix "$(render m); sox -t f32 -r 44100 -c 2 src/m$s.f32 -b 16 mix$s.clean.wav trim 3 $seconds gain -n -1"
  src master$s midi-master "$(render mm); sox -t f32 -r 44100 -c 2 src/mm$s.f32 -b 16 master$s.clean.wav trim 3 $seconds compand 0.2,1 6:-60,-60,-30,-20,0,-10 -3 gain -n -1"
done
# Grooves: hits at fixed velocity, every one the same numbers.
grooves=(
  "120 -3 bd_haus:x...x...x...x... sn_dolf:....x.......x... drum_cymbal_closed:x.x.x.x.x.x.x.x."
  "95 -0.3 bd_808:x.....x...x..... sn_generic:....x.......x... drum_cymbal_pedal:..x...x...x...x."
  "128 -3 bd_tek:x...x...x...x... elec_snare:....x.......x... elec_tick:xxxxxxxxxxxxxxxx"
  "100 -1 drum_heavy_kick:x.......x.x..... drum_snare_hard:....x.......x... drum_cymbal_closed:x.x.x.x.x.x.x.x."
  "124 -6 bd_klub:x...x...x...x... sn_zome:....x.......x... elec_triangle:..x...x...x...x."
  "90 -2 bd_fat:x..x....x....... drum_snare_soft:....x.......x... drum_tom_mid_hard:..............x."
  "140 -0.5 bd_zum:x...x...x...x... elec_hi_snare:....x.......x... drum_cymbal_open:..x...x...x...x."
  "110 -3 tabla_na:x..x..x.x..x..x. tabla_ghe1:x.......x....... tabla_te1:..x...x...x...x."
  "120 -1 bd_boom:x.......x....... bass_hit_c:x.....x.....x... drum_cymbal_closed:x.x.x.x.x.x.x.x."
  "132 -3 elec_soft_kick:x...x...x...x... elec_mid_snare:....x.......x... elec_blip:x..x..x..x..x..x"
)
g=0
for line in "${grooves[@]}"; do
  read -r bpm peakdb parts <<<"$line"
  prep="" args=""
  for p in $parts; do
    hit=${p%%:*}
    prep+="sox $samples/$hit.flac -r 44100 -c 2 -b 16 src/g$g-$hit.wav; "
    args+=" src/g$g-$hit.wav:${p#*:}"
  done
  src groove$g groove "$prep $maker seq groove$g.clean.wav $seconds $bpm $peakdb$args"
  g=$((g + 1))
done
# Recorded loops, one copy normalised, then repeated sample for sample.
l=0
for loop in loop_amen loop_breakbeat loop_compus loop_tabla loop_industrial loop_mika; do
  src loop$l loop "sox $samples/$loop.flac -r 44100 -c 2 -b 16 src/l$l.wav gain -n -1; sox -D src/l$l.wav loop$l.clean.wav repeat 40 trim 0 $seconds"
  l=$((l + 1))
done
texts=(
  "The quick brown fox jumps over the lazy dog while the band plays on and the audience listens, counting every beat of the long evening."
  "Audio engineers listen for distortion in the loudest passages, where a converter or a careless master may have cut the peaks flat."
  "Im Sommer gehen wir oft an den See, schwimmen im kalten Wasser und liegen danach lange in der Sonne auf der Wiese."
  "Le matin, nous prenons le train pour la ville, nous lisons le journal et nous regardons passer les champs et les villages."
)
voices=(en en-us de fr)
for v in 0 1 2 3; do
  src speech$v speech "espeak-ng -v ${voices[$v]} -s 150 -w src/sp$v.wav \"${texts[$v]}\"; sox src/sp$v.wav -r 44100 -c 2 -b 16 speech$v.clean.wav pad 0 $seconds trim 0 $seconds gain -n -1"
done
synth() { echo "sox -n -r 44100 -c 2 -b 16 $1.clean.wav synth $seconds $2"; }
src tone1k tone "$(synth tone1k 'sine 1000 gain -1')"
src tone60 tone "$(synth tone60 'sine 60 gain -3')"
src sweep tone "$(synth sweep 'sine 20-20000 gain -1')"
src tremolo tone "$(synth tremolo 'sine 440 tremolo 2 60 gain -n -1')"
src pink noise "$(synth pink 'pinknoise gain -n -1')"
src white noise "$(synth white 'whitenoise gain -n -1')"
src brown noise "$(synth brown 'brownnoise gain -n -1')"
cut -f3 src/sources | xargs -P "$jobs" -I{} bash -c {}

# ---- Damaged copies ------------------------------------------------------
codecs=("mp3 128|-c:a libmp3lame -b:a 128k|mp3" "mp3 192|-c:a libmp3lame -b:a 192k|mp3"
        "mp3 256|-c:a libmp3lame -b:a 256k|mp3" "mp3 320|-c:a libmp3lame -b:a 320k|mp3"
        "aac 128|-c:a aac -b:a 128k|m4a" "aac 192|-c:a aac -b:a 192k|m4a" "aac 256|-c:a aac -b:a 256k|m4a"
        "opus 96|-c:a libopus -b:a 96k|opus" "opus 128|-c:a libopus -b:a 128k|opus" "opus 160|-c:a libopus -b:a 160k|opus")
ceilings=(0 -0.5 -1 -2 -3 -4 -5)
lowceilings=(-6 -9 -12)
drives=(1 2 3 4 6 9 12)
softtypes=(tanh atan cubic sin alg)
fftypes=(tanh atan cubic exp alg quintic sin erf)
: >src/jobs
manifest=manifest.tsv.part
: >$manifest
pick() { local -n a=$1; echo "${a[$(($2 % ${#a[@]}))]}"; }
code() {  # in out codec-index -> a command
  IFS='|' read -r name options ext <<<"${codecs[$(($3 % ${#codecs[@]}))]}"
  echo "ffmpeg -v error -y -i $1 $options src/$2.$ext && ffmpeg -v error -y -i src/$2.$ext -ar 44100 -c:a pcm_s16le $2"
}
codecname() { echo "${codecs[$(($1 % ${#codecs[@]}))]%%|*}"; }
i=0
declare -A seen
while IFS=$'\t' read -r name kind _; do
  n=${seen[$kind]:-0}
  seen[$kind]=$((n + 1))
  half=$([ $((n % 2)) = 0 ] && echo tune || echo held)
  c=$name.clean.wav
  row() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$name" "$kind" "$half" "$2" "$3" "$4" "$5" "$6" "$7" >>$manifest; }
  row $c clean none 0 0 none 0
  echo "$(code $c $name.clean-coded.wav $i)" >>src/jobs
  row $name.clean-coded.wav clean-coded none 0 0 "$(codecname $i)" 0
  # Hard clipping, uncoded: the clipped counts come back from the maker.
  k=0
  for mode in sym asym one; do
    level=$(pick ceilings $((i + 2 * k))) drive=$(pick drives $((i + 3 * k)))
    out=$name.hard-$mode.wav
    echo "$maker hard $c $out $out.mask $level $drive $mode >src/$out.count" >>src/jobs
    row $out hard $mode $level $drive none "@src/$out.count"
    k=$((k + 1))
  done
  level=$(pick lowceilings $i) drive=$(pick drives $((i + 1)))
  echo "$maker hard $c $name.hard-low.wav $name.hard-low.wav.mask $level $drive sym >src/$name.hard-low.wav.count" >>src/jobs
  row $name.hard-low.wav hard-low sym $level $drive none "@src/$name.hard-low.wav.count"
  # Turned down and dithered; resampled through 48 kHz by SoX and FFmpeg.
  down=$(pick lowceilings $((i + 1)))
  down=$((${down#-} / 3 * 2 - 3))  # 1, 3 or 5 dB
  drive=$(pick drives $((i + 2)))
  echo "$maker hard $c src/$name.h0.wav src/$name.h0.mask 0 $drive sym >/dev/null && sox src/$name.h0.wav $name.hard-down.wav gain -$down dither" >>src/jobs
  row $name.hard-down.wav hard-down sym -$down $drive none 0
  drive=$(pick drives $((i + 4)))
  echo "$maker hard $c src/$name.h1.wav src/$name.h1.mask 0 $drive sym >/dev/null && sox src/$name.h1.wav -b 16 src/$name.h48.wav gain -1 rate 48000 && ffmpeg -v error -y -i src/$name.h48.wav -ar 44100 -c:a pcm_s16le $name.hard-resampled.wav" >>src/jobs
  row $name.hard-resampled.wav hard-resampled sym -1 $drive none 0
  for k in 0 1 2; do
    level=$(pick ceilings $((i + k))) drive=$(pick drives $((i + 2 * k + 1)))
    [ "${level%.*}" -lt -3 ] 2>/dev/null && level=-3
    out=$name.hard-coded$k.wav
    echo "$maker hard $c src/$out src/$out.mask $level $drive sym >/dev/null && $(code src/$out $out $((i * 3 + k)))" >>src/jobs
    row $out hard-coded sym $level $drive "$(codecname $((i * 3 + k)))" 0
  done
  # Soft clipping and limiting: drive in dB over the curve's knee or the
  # limiter's threshold, which the clean twin's peak (-1 dBFS) exceeds.
  for k in 0 1; do
    type=$(pick softtypes $((i + 2 * k))) cut=$(pick drives $((i + 3 * k)))
    case $type in cubic | sin) [ "$cut" -gt 3 ] && cut=3 ;; esac
    out=$name.soft-$type.wav
    echo "$maker soft $c $out $type $cut >/dev/null" >>src/jobs
    row $out soft $type 0 $cut none 0
  done
  thr() { awk -v d="$1" 'BEGIN { printf "%.6f", 10 ^ ((-1 - d) / 20) }'; }
  tdb() { awk -v d="$1" 'BEGIN { printf "%g", -1 - d }'; }
  normal="gain -n -0.3 dither"
  drive=$(pick drives $((i + 1))) type=$(pick fftypes $i)
  echo "ffmpeg -v error -y -i $c -af asoftclip=type=$type:threshold=$(thr $drive) -c:a pcm_f32le src/$name.asc.wav && sox src/$name.asc.wav -b 16 $name.asoftclip-$type.wav $normal" >>src/jobs
  row $name.asoftclip-$type.wav soft "asoftclip $type" 0 $drive none 0
  drive=$(pick drives $((i + 2)))
  echo "ffmpeg -v error -y -i $c -af alimiter=limit=$(thr $drive):level=0:attack=5:release=50 -c:a pcm_f32le src/$name.alim.wav && sox src/$name.alim.wav -b 16 $name.alimiter.wav $normal" >>src/jobs
  row $name.alimiter.wav limiter alimiter 0 $drive none 0
  drive=$(pick drives $((i + 3)))
  echo "ffmpeg -v error -y -i $c -af acompressor=threshold=$(thr $drive):ratio=20:attack=0.1:release=50:knee=1 -c:a pcm_f32le src/$name.acomp.wav && sox src/$name.acomp.wav -b 16 $name.acompressor.wav $normal" >>src/jobs
  row $name.acompressor.wav limiter acompressor 0 $drive none 0
  drive=$(pick drives $((i + 4)))
  echo "sox $c -e floating-point -b 32 src/$name.cmp.wav compand 0.001,0.05 -90,-90,$(tdb $drive),$(tdb $drive),0,$(tdb $drive) && sox src/$name.cmp.wav -b 16 $name.compand.wav $normal" >>src/jobs
  row $name.compand.wav limiter compand 0 $drive none 0
  drive=$(pick drives $((i + 5)))
  echo "sox $c -e floating-point -b 32 src/$name.od.wav overdrive $drive && sox src/$name.od.wav -b 16 $name.overdrive.wav $normal" >>src/jobs
  row $name.overdrive.wav soft overdrive 0 $drive none 0
  i=$((i + 1))
done <src/sources
xargs -P "$jobs" -I{} bash -c {} <src/jobs
# The clipped counts the maker printed, into the manifest.
awk -F'\t' 'BEGIN { OFS = "\t" } { if ($10 ~ /^@/) { f = substr($10, 2); getline n <f; close(f); $10 = n } print }' $manifest >manifest.tsv.counts
rm -rf src $manifest
mv manifest.tsv.counts manifest.tsv
