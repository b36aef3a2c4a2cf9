#!/bin/sh
# End to end under a virtual X server: clipscope opens a .FLAC named on its
# command line, ffmpeg decodes it into the private temporary folder, and the
# main window ends up captioned with the name the user gave.
# Usage: e2e_flac.sh path/to/clipscope
# Exit 77 (skipped) only where no X server can be had.
set -u

if [ "${1:-}" = "--under-x" ]; then
  # Runs inside xvfb-run: $2 clipscope, $3 the FLAC, $4 the work folder.
  clipscope=$2 flac=$3 work=$4
  : > "$work/x-started"
  TEMP="$work/tmp" "$clipscope" "$flac" > "$work/clipscope.log" 2>&1 &
  pid=$!
  found=""
  i=0
  while [ $i -lt 600 ]; do   # 0.2 s steps: ffmpeg runs at idle priority
    if ! kill -0 $pid 2>/dev/null; then
      echo "clipscope ended early:"; cat "$work/clipscope.log"; exit 1
    fi
    found=$(xdotool search --onlyvisible --name "^$flac\$" 2>/dev/null | head -n 1)
    [ -n "$found" ] && break
    sleep 0.2
    i=$((i + 1))
  done
  status=0
  if [ -z "$found" ]; then
    echo "no window captioned \"$flac\"; visible windows:"
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do xdotool getwindowname "$w"; done
    status=1
  else
    wav=$(ls "$work"/tmp/clipscope-*/cdwav00000.wav 2>/dev/null | head -n 1)
    if [ -z "$wav" ] || [ "$(head -c 4 "$wav")" != "RIFF" ]; then
      echo "the decoded WAV is not in the private temporary folder"; ls -lR "$work/tmp"; status=1
    fi
  fi
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  # Ended by SIGTERM, the program still removes its folder and the WAV in it.
  if ls -d "$work"/tmp/clipscope-* > /dev/null 2>&1; then
    echo "the private temporary folder outlived the program"; ls -lR "$work/tmp"; status=1
  fi
  exit $status
fi

clipscope=$1
for tool in xvfb-run xdotool; do
  command -v $tool > /dev/null || { echo "SKIP: $tool is not installed, no X server to be had"; exit 77; }
done
command -v ffmpeg > /dev/null || { echo "FAIL: ffmpeg is not on PATH"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
flac="$work/Tone.FLAC"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=1000:duration=0.5:sample_rate=44100" \
  -ac 2 -sample_fmt s16 -f flac "$flac" || { echo "FAIL: could not make the FLAC"; exit 1; }

xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" --under-x "$clipscope" "$flac" "$work"
status=$?
if [ ! -e "$work/x-started" ]; then
  echo "SKIP: xvfb-run could not start an X server (exit $status)"
  exit 77
fi
exit $status
