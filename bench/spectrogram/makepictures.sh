#!/bin/bash
# The README's spectrograms, drawn by clipscope-scan --origin --spectrogram
# from the origin check's corpus (made first if missing): a genuine render,
# its MP3 transcode, a copy upsampled to 96 kHz, and a copy turned up 8 dB
# into hard clipping.
#
# Usage: makepictures.sh CORPUS-DIR OUT-DIR CLIPSCOPE-SCAN
set -euo pipefail
corpus=$1
out=$(realpath -m "$2")
scan=$(realpath "$3")
here=$(dirname "$0")
bash "$here/../origin/makecorpus.sh" "$corpus" 6
cd "$corpus"
[ -f clipped-m7.wav ] || sox -R cd-m7.wav clipped-m7.wav gain 8 2>/dev/null
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
"$scan" -q --origin --spectrogram "$pictures" cd-m7.wav mp3-cbr192-m7.wav up96-sox-m4.wav clipped-m7.wav >/dev/null || true
mkdir -p "$out"
cp "$pictures/cd-m7.wav.png" "$out/spectrogram-genuine.png"
cp "$pictures/mp3-cbr192-m7.wav.png" "$out/spectrogram-mp3.png"
cp "$pictures/up96-sox-m4.wav.png" "$out/spectrogram-upsampled.png"
cp "$pictures/clipped-m7.wav.png" "$out/spectrogram-clipped.png"
