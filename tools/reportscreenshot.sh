#!/bin/sh
# The README's picture of a library report: a small library generated with
# SoX and FFmpeg (genuine recordings, MP3 and AAC transcodes, a hard-clipped
# master, limited and soft-clipped ones, a quiet one), scanned with every
# figure, and the page as it opens shot by headless Chromium, as wide as a
# laptop's screen (1366 px).
#
# Usage: tools/reportscreenshot.sh SCANNER PICTURE  (e.g.
#   tools/reportscreenshot.sh build/clipscope-scan docs/library-report.png)
set -eu
scanner=$(realpath "$1")
picture=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
music() {  # FILE SEED: six seconds of music-like noise, rising and falling
  sox -R -r 44100 -c 2 -n -b 16 "$1" synth 6 pinknoise tremolo "$2" 60 gain -9
}
mkdir -p "library/Night Drive" "library/Sessions 1998" "library/Field Notes"
n=0
for album in "Night Drive" "Sessions 1998" "Field Notes"; do
  for track in 1 2 3 4; do
    n=$((n + 1))
    music "library/$album/0$track.wav" "$((n + 1))"
  done
done
# What a library holds besides: transcodes, a loud master, limiting.
ffmpeg -loglevel error -y -i "library/Night Drive/02.wav" -c:a libmp3lame -b:a 128k t.mp3
ffmpeg -loglevel error -y -i t.mp3 "library/Night Drive/02.wav"
ffmpeg -loglevel error -y -i "library/Field Notes/03.wav" -c:a aac -b:a 128k t.m4a
ffmpeg -loglevel error -y -i t.m4a "library/Field Notes/03.wav"
sox -R -V1 "library/Night Drive/03.wav" t.wav gain 14 && mv t.wav "library/Night Drive/03.wav"
ffmpeg -loglevel error -y -i "library/Sessions 1998/01.wav" -af "volume=12dB,alimiter=limit=0.89:level=disabled" \
  -c:a pcm_s16le t.wav
mv t.wav "library/Sessions 1998/01.wav"
ffmpeg -loglevel error -y -i "library/Sessions 1998/04.wav" -af "volume=12dB,asoftclip=type=tanh" -c:a pcm_s16le t.wav
mv t.wav "library/Sessions 1998/04.wav"
sox -R "library/Field Notes/01.wav" t.wav gain -30 && mv t.wav "library/Field Notes/01.wav"
printf 'RIFF....WAVEjunk' > "library/Field Notes/05 damaged.wav"
rm -f t.mp3 t.m4a
"$scanner" -q -r --spectrum --loudness --dr --origin --albums --html report.html library > /dev/null || true
sandbox=""
[ "$(id -u)" = 0 ] && sandbox="--no-sandbox"  # the sandbox cannot start as root
chromium --headless $sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/profile" \
  --window-size=1366,1200 --screenshot="$picture" "file://$work/report.html" 2> /dev/null
echo "$picture"
