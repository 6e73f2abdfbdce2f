#!/bin/sh
# Writes the WAV files that the example patches read, next to them in examples/:
#   input.wav                   4096 frames at 48 kHz, 32-bit float, mono: four cycles of a sine
#                               (wav-convert-dsp.json, wav-convert-gui.json, sample-edit-gui.json,
#                               display-zoom-marker.json);
#   sample-osc-demo-sample.wav  the demo's sample, and
#   sample-osc-demo-pitch.wav   its pitch sequence (sample-osc-demo.json), as `qvhost demo`
#                               makes them.
# The files are made here, never downloaded, and are not kept in the repository.
#
# Usage: examples/make-example-wavs.sh [QVHOST]
#   QVHOST: the built qvhost program (default: build/bin/qvhost, or $QVHOST).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
qvhost=${1:-${QVHOST:-$here/../build/bin/qvhost}}
if [ ! -x "$qvhost" ]; then
    echo "make-example-wavs.sh: no qvhost at $qvhost; build the project first or name it: $0 PATH/TO/qvhost" >&2
    exit 1
fi

"$qvhost" formula --length 4096 --rate 48000 -o "$here/input.wav" "sin(x*pi2*4)" >/dev/null
echo "wrote $here/input.wav"

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
"$qvhost" demo --out "$demo" >/dev/null
for f in sample-osc-demo-sample.wav sample-osc-demo-pitch.wav; do
    cp "$demo/$f" "$here/$f"
    echo "wrote $here/$f"
done
