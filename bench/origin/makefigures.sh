#!/bin/bash
# The pictures of docs/origin.md, from the corpus (made first if missing):
# spectrograms of a genuine render and of its MP3 transcode by SoX, the
# long-term spectra and the grid measures by origin_figures.
#
# Usage: makefigures.sh CORPUS-DIR OUT-DIR ORIGIN-FIGURES-PROGRAM
set -euo pipefail
corpus=$1
out=$2
tool=$3
here=$(dirname "$0")
bash "$here/makecorpus.sh" "$corpus" 6
mkdir -p "$out"
spectrogram() {  # file title out
  sox -R "$corpus/$1" -n remix 1,2 trim 5 20 spectrogram -x 900 -y 257 -z 120 -t "$2" -c "" -o "$out/$3"
}
# An MP3 192k history, the render it was made from, and an AAC 256k one.
mp3=$(awk -F'\t' '$2 ~ /^mp3 cbr192/ { print $1; exit }' "$corpus/manifest.tsv")
song=$(awk -F'\t' -v f="$mp3" '$1 == f { print $6 }' "$corpus/manifest.tsv")
aac=$(awk -F'\t' '$2 == "aac 256" { print $1; exit }' "$corpus/manifest.tsv")
spectrogram cd-$song.wav "genuine source ($song), 44.1 kHz" origin-spectrogram-genuine.png
spectrogram "$mp3" "the same through MP3 at 192 kbit/s, decoded" origin-spectrogram-mp3.png
"$tool" "$corpus/cd-$song.wav" "$corpus/$aac" "$corpus/$mp3" "$out"
