#!/bin/bash
# The origin check's corpus, made at benchmark time into DIR (never kept
# with the sources), from Debian packages only. Sources of eleven kinds:
# MIDI songs rendered by FluidSynth with three soundfonts, Sonic Pi's
# recorded loops and its decaying percussion and bells, eSpeak NG speech,
# and SoX's synthesis (tones, noise, plucks, bells, long silences with
# short events, band-limited synthesis, transfers with hiss and roll-off).
# Each source gives a genuine CD file, genuine look-alikes of what codecs
# leave (rendered at a lower rate and resampled, resampled from 48 kHz,
# noise-shaped dither, gentle low-passes, 24-bit, upsampled, padded), and
# lossy histories through the encoders and decoders Debian ships, some
# post-processed (gain with TPDF or noise-shaped dither, start trims,
# 24-bit copies, resampling to 48 kHz).
#
# Every source falls in one half, "tuning" or "held-out", fixed by a hash
# of its name within its kind, so that both halves hold every kind; every
# file of a source is in its half. Writes DIR/manifest.tsv, one line a file:
#   file  group  kind  bits_used  upsampled_from_hz  source  half  family
# kind: genuine (must never read lossy), easy (must read lossy), hard
# (lossy or undecided, never lossless). upsampled_from_hz "R?" means the
# lower rate R or null (a band limit the content may not reach).
# family: the codec the file went through, or "-".
#
# Usage: makecorpus.sh DIR [JOBS]
set -euo pipefail
dir=$1
jobs=${2:-4}
[ "$jobs" -gt 6 ] && jobs=6
export seconds=16
export sf2dir=/usr/share/sounds/sf2 sf3dir=/usr/share/sounds/sf3
export midi=/usr/share/planetblupi/music loops=/usr/share/sonic-pi/samples

for tool in fluidsynth ffmpeg sox lame mpg123 madplay twolame oggenc oggdec opusenc opusdec faad mpcenc mpcdec \
  espeak-ng flac; do
  command -v $tool >/dev/null || { echo "makecorpus: $tool is needed (make bench-deps installs it)" >&2; exit 2; }
done
for f in $sf2dir/FluidR3_GM.sf2 $sf2dir/TimGM6mb.sf2 $sf3dir/MuseScore_General.sf3 $midi/music000.mid \
  $loops/loop_amen.flac; do
  [ -f $f ] || { echo "makecorpus: $f is missing (make bench-deps installs it)" >&2; exit 2; }
done

mkdir -p "$dir/src"
cd "$dir"
if [ -f manifest.tsv ]; then exit 0; fi

# ---- Sources: src/NAME.wav, 44.1 kHz 24-bit stereo at -1 dBFS peak;
# src/NAME-lr.wav the same made at a lower rate (LR in src/NAME.lr) and
# src/NAME-48.wav at 48 kHz where the source can be made there.
# -3 dBFS: room for a resampler's overshoot.
norm() { sox -R "$@" gain -n -3; }
soundfont() {
  case $1 in fluidr3) echo $sf2dir/FluidR3_GM.sf2 ;; timgm) echo $sf2dir/TimGM6mb.sf2 ;;
    musescore) echo $sf3dir/MuseScore_General.sf3 ;; esac
}
render() {  # soundfont song rate out.wav
  fluidsynth -ni -q -T raw -O float -r $3 -g 0.1 -F - $(soundfont $1) $midi/music00$2.mid 2>/dev/null |
    head -c $(($3 * 8 * seconds)) >"$4.f32" || true
  norm -t f32 -r $3 -c 2 "$4.f32" -b 24 "$4"
  rm -f "$4.f32"
}
# A lower rate for each source in turn: 22.05, 32 and 16 kHz.
lowrate() { case $(($(printf %s "$1" | cksum | cut -d' ' -f1) % 3)) in 0) echo 22050 ;; 1) echo 32000 ;; *) echo 16000 ;; esac; }
fluid() {  # name soundfont song
  local lr; lr=$(lowrate $1)
  render $2 $3 44100 src/$1.wav
  render $2 $3 $lr src/$1-lr.wav
  render $2 $3 48000 src/$1-48.wav
  echo $lr >src/$1.lr
}
# Sonic Pi's samples strung together, each twice.
sonic() {  # name samples...
  local name=$1 parts=() j=0
  shift
  # Mono and stereo samples alike: each made stereo first.
  for s in "$@"; do
    sox -R "$loops/$s.flac" -r 44100 -c 2 -b 24 src/$name.$j.wav
    parts+=(src/$name.$j.wav src/$name.$j.wav)
    j=$((j + 1))
  done
  sox -R "${parts[@]}" src/$name.raw.wav
  rm -f "${parts[@]}"
  # At least $seconds long: repeated, then cut.
  sox -R src/$name.raw.wav src/$name.rep.wav repeat 8 trim 0 $seconds
  norm src/$name.rep.wav -b 24 src/$name.wav
  rm -f src/$name.raw.wav src/$name.rep.wav
  derived $name
}
# A lower rate and 48 kHz made from the 44.1 kHz master by SoX's resampler.
derived() {
  local lr; lr=$(lowrate $1)
  sox -R src/$1.wav -r $lr src/$1.low.wav && sox -R src/$1.low.wav -r 44100 src/$1-lr.wav && rm src/$1.low.wav
  echo $lr >src/$1.lr
}
speech() {  # name voice
  local text="The quick brown fox jumps over the lazy dog. Five or six big jet planes zoomed quickly by the tower. \
Sphinx of black quartz, judge my vow. How vexingly quick daft zebras jump. Pack my box with five dozen liquor jugs. \
The five boxing wizards jump quickly, and a wizard's job is to vex chumps quickly in fog."
  espeak-ng -v $2 -s 150 -w src/$1.raw.wav "$text"
  sox -R src/$1.raw.wav src/$1.cut.wav trim 0 $seconds
  # eSpeak NG speaks at 22.05 kHz: the CD master is itself a lower-rate history.
  norm src/$1.cut.wav -r 44100 -c 2 -b 24 src/$1.wav
  cp src/$1.wav src/$1-lr.wav
  echo 22050 >src/$1.lr
  rm -f src/$1.raw.wav src/$1.cut.wav
}
synth() {  # name rate effects...: SoX's synthesis at RATE
  local name=$1 rate=$2
  shift 2
  sox -R -r $rate -c 2 -n -b 24 src/$name.raw.wav "$@"
  norm src/$name.raw.wav -b 24 src/$name.at.wav
  rm -f src/$name.raw.wav
}
synthsource() {  # name effects...
  local name=$1
  shift
  synth $name 44100 "$@" && mv src/$name.at.wav src/$name.wav
  synth $name 48000 "$@" && mv src/$name.at.wav src/$name-48.wav
  # (SoX plucks only at 44.1 and 48 kHz: the lower rate from the master.)
  derived $name
}
export -f norm soundfont render lowrate fluid sonic derived speech synth synthsource

{
  for sf in fluidr3 timgm musescore; do
    for s in 0 1 2 3 4 5 6 7 8 9; do echo "fluid|fluid-$sf-$s|fluid fluid-$sf-$s $sf $s"; done
  done
  echo "loops|loops-a|sonic loops-a loop_amen_full loop_garzul loop_compus"
  echo "loops|loops-b|sonic loops-b loop_safari loop_mika loop_tabla guit_em9"
  echo "loops|loops-c|sonic loops-c ambi_piano loop_electric loop_breakbeat loop_mehackit1"
  echo "loops|loops-d|sonic loops-d loop_industrial loop_perc1 loop_weirdo loop_3d_printer"
  echo "loops|loops-e|sonic loops-e loop_drone_g_97 guit_e_fifths guit_e_slide ambi_choir loop_perc2"
  echo "percussion|perc-a|sonic perc-a drum_cymbal_open elec_bell drum_splash_hard perc_bell drum_cymbal_hard"
  echo "percussion|perc-b|sonic perc-b elec_chime perc_bell2 drum_cymbal_soft elec_ping guit_harmonics"
  echo "percussion|perc-c|sonic perc-c elec_triangle drum_splash_soft ambi_glass_rub elec_cymbal tabla_na_s"
  echo "percussion|perc-d|sonic perc-d drum_tom_hi_hard drum_snare_hard elec_twang tabla_ghe4 drum_cowbell"
  echo "speech|speech-en|speech speech-en en"
  echo "speech|speech-de|speech speech-de de"
  echo "speech|speech-fr|speech speech-fr fr"
  echo "speech|speech-es|speech speech-es es"
  echo "speech|speech-nl|speech speech-nl nl"
  echo "tones|tones-a|synthsource tones-a synth $seconds sine 220-3520 sine 330 tremolo 2 40 gain -6"
  echo "tones|tones-b|synthsource tones-b synth $seconds square 110 sine 660 gain -8 lowpass 9000 tremolo 5 70"
  echo "noise|noise-a|synthsource noise-a synth $seconds pinknoise tremolo 3 60 gain -8"
  echo "noise|noise-b|synthsource noise-b synth $seconds brownnoise synth $seconds pinknoise mix tremolo 0.7 80"
  echo "plucks|plucks-a|synthsource plucks-a synth 1 pluck A2 pluck E3 repeat 15 trim 0 $seconds"
  echo "plucks|plucks-b|synthsource plucks-b synth 0.5 pluck G3 pluck D4 repeat 31 trim 0 $seconds"
  echo "bells|bells-a|synthsource bells-a synth 2 sine 880 sine 2217 sine 4790 sine 9150 sine 15100 fade q 0 2 1.95 repeat 7 trim 0 $seconds"
  echo "bells|bells-b|synthsource bells-b synth 1.5 sine 1320 sine 3390 sine 7700 sine 12900 sine 18300 fade q 0 1.5 1.45 repeat 10 trim 0 $seconds"
  echo "sparse|sparse-a|synthsource sparse-a synth 0.4 pluck C4 pad 7 7 repeat 1 trim 0 $seconds"
  echo "sparse|sparse-b|synthsource sparse-b synth 0.25 pinknoise fade q 0 0.25 0.2 pad 5 5 repeat 2 trim 0 $seconds"
  echo "bandlimited|band-a|synthsource band-a synth $seconds sawtooth 110 sawtooth 164.8 tremolo 4 50 lowpass 12000 lowpass 12000"
  echo "bandlimited|band-b|synthsource band-b synth $seconds pinknoise tremolo 2 60 sinc -14000 gain -6"
  echo "transfer|transfer-a|synthsource transfer-a synth $seconds pinknoise tremolo 3 70 lowpass 7000 lowpass 9000 synth $seconds whitenoise mix gain -3"
  echo "transfer|transfer-b|synthsource transfer-b synth $seconds brownnoise tremolo 1.5 50 synth $seconds pinknoise amod 0.02 lowpass 5000 highpass 60"
} >src/sources.txt

# Halves: within each kind, the sources sorted by a hash of their name go
# alternately to tuning and held-out.
while IFS='|' read -r kind name make; do
  printf '%s %s %s\n' "$kind" "$(printf %s "$name" | cksum | cut -d' ' -f1)" "$name"
done <src/sources.txt | sort -k1,1 -k2,2n | awk '{ n[$1]++; print $3, (n[$1] % 2 ? "tuning" : "held-out") }' >src/halves.txt

cut -d'|' -f3 src/sources.txt | xargs -P "$jobs" -I{} bash -c '{}'

# ---- Files.
manifest=manifest.tsv.part
: >$manifest
: >src/jobs
half() { awk -v s="$1" '$1 == s { print $2 }' src/halves.txt; }
add() {  # file group kind bits upsampled source family
  # Speech is spoken at 22.05 kHz: every file of it is that rate's history.
  case $6 in speech-*) [ "$5" = null ] || [ "$5" = "44100?" ] && set -- "$1" "$2" "$3" "$4" "22050?" "$6" "$7" ;; esac
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$(half $6)" "$7" >>$manifest
}
job() { echo "$*" >>src/jobs; }

# Genuine look-alikes, two a source in turn (after its CD file).
variants=(lowrate from48-sox shaped gentle r24 up96 from48-swr pad24 treble up96-swr)
# Lossy histories: name|kind|family|encode and decode $i into $o ($t: scratch).
settings=(
  "mp3 cbr128 mpg123|easy|mp3|lame --quiet -b 128 \$i \$t.mp3 && mpg123 -q -w \$o \$t.mp3"
  "mp3 cbr128 madplay|easy|mp3|lame --quiet -b 128 \$i \$t.mp3 && madplay -q -o wave:\$o \$t.mp3"
  "mp3 cbr192 madplay|easy|mp3|lame --quiet -b 192 \$i \$t.mp3 && madplay -q -o wave:\$o \$t.mp3"
  "mp3 cbr192 ffmpeg|easy|mp3|ffmpeg -v error -i \$i -c:a libmp3lame -b:a 192k \$t.mp3 && ffmpeg -v error -i \$t.mp3 \$o"
  "mp3 cbr256 mpg123|easy|mp3|lame --quiet -b 256 \$i \$t.mp3 && mpg123 -q -w \$o \$t.mp3"
  "mp3 cbr320 madplay|easy|mp3|lame --quiet -b 320 \$i \$t.mp3 && madplay -q -o wave:\$o \$t.mp3"
  "mp3 cbr320 full band|hard|mp3|lame --quiet -b 320 --lowpass -1 \$i \$t.mp3 && mpg123 -q -w \$o \$t.mp3"
  "mp3 v0 mpg123|hard|mp3|lame --quiet -V 0 \$i \$t.mp3 && mpg123 -q -w \$o \$t.mp3"
  "mp3 v0 madplay|hard|mp3|lame --quiet -V 0 \$i \$t.mp3 && madplay -q -o wave:\$o \$t.mp3"
  "mp3 v2 madplay|easy|mp3|lame --quiet -V 2 \$i \$t.mp3 && madplay -q -o wave:\$o \$t.mp3"
  "mp3 v2 madplay no dither|easy|mp3|lame --quiet -V 2 \$i \$t.mp3 && madplay -q -d -o wave:\$o \$t.mp3"
  "mp3 v4 mpg123|easy|mp3|lame --quiet -V 4 \$i \$t.mp3 && mpg123 -q -w \$o \$t.mp3"
  "mp3 v6 ffmpeg|easy|mp3|lame --quiet -V 6 \$i \$t.mp3 && ffmpeg -v error -i \$t.mp3 \$o"
  "mp2 twolame 192|hard|mp2|twolame --quiet -b 192 \$i \$t.mp2 && ffmpeg -v error -i \$t.mp2 \$o"
  "mp2 ffmpeg 256|hard|mp2|ffmpeg -v error -i \$i -c:a mp2 -b:a 256k \$t.mp2 && mpg123 -q -w \$o \$t.mp2"
  "aac 128|easy|aac|ffmpeg -v error -i \$i -c:a aac -b:a 128k \$t.m4a && ffmpeg -v error -i \$t.m4a \$o"
  "aac 192 faad|easy|aac|ffmpeg -v error -i \$i -c:a aac -b:a 192k \$t.m4a && faad -q -o \$o \$t.m4a"
  "aac fast 128|easy|aac|ffmpeg -v error -i \$i -c:a aac -aac_coder fast -b:a 128k \$t.m4a && ffmpeg -v error -i \$t.m4a \$o"
  "aac fast 192 faad|easy|aac|ffmpeg -v error -i \$i -c:a aac -aac_coder fast -b:a 192k \$t.m4a && faad -q -o \$o \$t.m4a"
  "aac 256|hard|aac|ffmpeg -v error -i \$i -c:a aac -b:a 256k \$t.m4a && ffmpeg -v error -i \$t.m4a \$o"
  "aac 320 faad|hard|aac|ffmpeg -v error -i \$i -c:a aac -b:a 320k \$t.m4a && faad -q -o \$o \$t.m4a"
  "vorbis q3 oggdec|easy|vorbis|oggenc -Q -q 3 \$i -o \$t.ogg && oggdec -Q -o \$o \$t.ogg"
  "vorbis q5 ffmpeg|easy|vorbis|oggenc -Q -q 5 \$i -o \$t.ogg && ffmpeg -v error -i \$t.ogg \$o"
  "vorbis q6 oggdec|easy|vorbis|oggenc -Q -q 6 \$i -o \$t.ogg && oggdec -Q -o \$o \$t.ogg"
  "vorbis q8 oggdec|hard|vorbis|oggenc -Q -q 8 \$i -o \$t.ogg && oggdec -Q -o \$o \$t.ogg"
  "vorbis q10 ffmpeg|hard|vorbis|oggenc -Q -q 10 \$i -o \$t.ogg && ffmpeg -v error -i \$t.ogg \$o"
  "opus 64 opusdec|easy|opus|opusenc --quiet --bitrate 64 \$i \$t.opus && opusdec --quiet --rate 44100 \$t.opus \$o"
  "opus 96 opusdec|easy|opus|opusenc --quiet --bitrate 96 \$i \$t.opus && opusdec --quiet --rate 44100 \$t.opus \$o"
  "opus 128 opusdec no dither|easy|opus|opusenc --quiet --bitrate 128 \$i \$t.opus && opusdec --quiet --no-dither --rate 44100 \$t.opus \$o"
  "opus 128 ffmpeg|easy|opus|opusenc --quiet --bitrate 128 \$i \$t.opus && ffmpeg -v error -i \$t.opus -ar 44100 \$o"
  "opus 192 opusdec|hard|opus|opusenc --quiet --bitrate 192 \$i \$t.opus && opusdec --quiet --rate 44100 \$t.opus \$o"
  "opus 256 ffmpeg|hard|opus|opusenc --quiet --bitrate 256 \$i \$t.opus && ffmpeg -v error -i \$t.opus -ar 44100 \$o"
  "ac3 192|hard|ac3|ffmpeg -v error -i \$i -c:a ac3 -b:a 192k \$t.ac3 && ffmpeg -v error -i \$t.ac3 \$o"
  "ac3 448|hard|ac3|ffmpeg -v error -i \$i -c:a ac3 -b:a 448k \$t.ac3 && ffmpeg -v error -i \$t.ac3 \$o"
  "wma 128|hard|wma|ffmpeg -v error -i \$i -c:a wmav2 -b:a 128k \$t.wma && ffmpeg -v error -i \$t.wma \$o"
  "wma 192|hard|wma|ffmpeg -v error -i \$i -c:a wmav2 -b:a 192k \$t.wma && ffmpeg -v error -i \$t.wma \$o"
  "musepack standard|hard|musepack|mpcenc --silent --standard \$i \$t.mpc && mpcdec \$t.mpc \$o 2>/dev/null"
  "musepack insane|hard|musepack|mpcenc --silent --insane \$i \$t.mpc && mpcdec \$t.mpc \$o 2>/dev/null"
)
# What is done to a decoded file after (the decoders write 16-bit WAV).
posts=(plain flac shaped trim plain tpdf pad24 flac resample48)

i=0
n=0
while IFS='|' read -r kind name make; do
  cd=cd-$name.wav
  # Files with long digital silence keep it: no dither on the CD master.
  if [ $kind = sparse ]; then job "sox -R -D src/$name.wav -b 16 $cd"; else job "sox -R src/$name.wav -b 16 $cd"; fi
  add $cd "genuine CD ($kind)" genuine 16 null $name -
  first=
  for k in 0 5; do
    v=${variants[$(((i + k) % ${#variants[@]}))]}
    # Only a source made at 48 kHz can be resampled from it.
    case $v in from48-*) [ -f src/$name-48.wav ] || v=shaped ;; esac
    # That may repeat the first look-alike, which would then be counted
    # twice: a gentle low-pass instead.
    [ "$v" = "$first" ] && v=gentle
    first=$v
    case $v in
      lowrate) lr=$(cat src/$name.lr)
        job "sox -R src/$name-lr.wav -b 16 lr-$name.wav"
        add lr-$name.wav "made at $lr Hz, resampled" genuine 16 "$lr?" $name - ;;
      from48-sox) job "sox -R src/$name-48.wav -b 16 -r 44100 from48s-$name.wav"
        add from48s-$name.wav "resampled from 48 kHz" genuine 16 null $name - ;;
      from48-swr)
        job "sox -R src/$name-48.wav -b 16 src/$name-48-16.wav && ffmpeg -v error -i src/$name-48-16.wav -ar 44100 -c:a pcm_s16le from48f-$name.wav"
        add from48f-$name.wav "resampled from 48 kHz" genuine 16 null $name - ;;
      shaped) job "sox -R src/$name.wav -b 16 shaped-$name.wav gain -2 dither -s"
        add shaped-$name.wav "noise-shaped dither" genuine 16 null $name - ;;
      gentle) job "sox -R src/$name.wav -b 16 gentle-$name.flac lowpass 10000 lowpass 10000 gain -n -1"
        add gentle-$name.flac "gently low-passed" genuine 16 null $name - ;;
      treble) job "sox -R src/$name.wav -b 16 treble-$name.wav lowpass -1 9000 gain -n -1"
        add treble-$name.wav "gently low-passed" genuine 16 null $name - ;;
      r24) job "sox -R src/$name.wav -b 24 r24-$name.flac"
        add r24-$name.flac "24-bit master" genuine 24 null $name - ;;
      pad24) job "sox -R src/$name.wav -b 16 src/p-$name.wav && sox -R src/p-$name.wav -b 24 pad24-$name.wav"
        add pad24-$name.wav "padded 24-bit" genuine 16 null $name - ;;
      up96) job "sox -R src/$name.wav -b 16 src/u-$name.wav && sox -R src/u-$name.wav -r 96000 up96-$name.wav"
        add up96-$name.wav "upsampled to 96 kHz" genuine 16 44100 $name - ;;
      up96-swr) job "sox -R src/$name.wav -b 16 src/w-$name.wav && ffmpeg -v error -i src/w-$name.wav -ar 96000 -c:a pcm_s16le up96f-$name.wav"
        add up96f-$name.wav "upsampled to 96 kHz" genuine 16 44100 $name - ;;
    esac
  done
  i=$((i + 1))
done <src/sources.txt
xargs -P "$jobs" -I{} bash -c {} <src/jobs
: >src/jobs

# Five lossy histories a source, the settings in turn, the post-processing
# in turn; made from the source's CD file.
i=0
while IFS='|' read -r kind name make; do
  for k in 0 1 2 3 4; do
    IFS='|' read -r setting skind family command <<<"${settings[$(((5 * i + k) % ${#settings[@]}))]}"
    post=${posts[$((n % ${#posts[@]}))]}
    n=$((n + 1))
    tag=$(echo "$setting" | tr ' ' '-')
    base=$tag-$name
    t=src/t-$base
    o=src/d-$base.wav
    inner=$(i=cd-$name.wav t=$t o=$o; eval "echo \"$command\"")
    case $post in
      plain) job "$inner && mv $o $base.wav"; out=$base.wav ;;
      flac) job "$inner && sox -R $o $base.flac"; out=$base.flac ;;
      shaped) job "$inner && sox -R $o $base-shaped.wav gain -2 dither -s"; out=$base-shaped.wav ;;
      tpdf) job "$inner && sox -R $o $base-tpdf.wav gain -3 dither"; out=$base-tpdf.wav ;;
      pad24) job "$inner && sox -R $o -b 24 $base-24.flac"; out=$base-24.flac ;;
      trim) cut=$((1 + $(printf %s "$base" | cksum | cut -d' ' -f1) % 1151))
        job "$inner && sox -R $o $base-trim.wav trim ${cut}s"; out=$base-trim.wav ;;
      resample48) job "$inner && sox -R $o $base-48k.wav rate 48000"; out=$base-48k.wav ;;
    esac
    k2=$skind up=null
    # Resampled to 48 kHz: a 44.1 kHz history, whose wall may show.
    [ $post = resample48 ] && k2=hard up="44100?"
    add $out "$setting" $k2 16 "$up" $name $family
  done
  i=$((i + 1))
done <src/sources.txt
xargs -P "$jobs" -I{} bash -c {} <src/jobs

# Every file named in the manifest must have been made.
while IFS=$'\t' read -r file rest; do
  [ -s "$file" ] || { echo "makecorpus: $file was not made" >&2; exit 1; }
done <$manifest
rm -rf src
mv $manifest manifest.tsv
