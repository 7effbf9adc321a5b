#!/usr/bin/env bash
# Renders a fixed set of passages with one vesk-render, every random start seeded, so that
# two builds can be compared: byte for byte for a change meant to leave the sound alone (a
# refactor), or within a tolerance for one that may move the last bits (a speed-up that
# reorders sums or uses cheaper functions).
#
#   scripts/render-check.sh RENDER OUTDIR                 render the set into OUTDIR
#   scripts/render-check.sh RENDER OUTDIR REFDIR          render, then compare byte for byte
#   scripts/render-check.sh --tolerance DB RENDER OUTDIR REFDIR
#       render, then compare each passage's energy of difference with the reference's own
#       energy (vesk-wavdiff, found beside RENDER's build); every passage must be at or
#       below DB (for example -90) and each figure is printed
set -euo pipefail

usage="usage: render-check.sh [--tolerance DB] RENDER OUTDIR [REFDIR]"
tolerance=""
if [[ "${1:-}" == "--tolerance" ]]; then
  tolerance=${2:?$usage}
  shift 2
fi
render=${1:?$usage}
out=${2:?$usage}
ref=${3:-}
mkdir -p "$out"

wavdiff=""
if [[ -n "$tolerance" ]]; then
  [[ -n "$ref" ]] || { echo "$usage" >&2; exit 2; }
  wavdiff="$(dirname "$render")/../wavdiff/vesk-wavdiff"
  [[ -x "$wavdiff" ]] || { echo "render-check: no vesk-wavdiff at $wavdiff (build the vesk-wavdiff target)" >&2; exit 2; }
fi

# name | options
cases=(
  "program0-stress|--phrase stress --seconds 6"
  "full-effects|--phrase stress --seconds 6 --block 64 --set Osc1PhaseAmt=10 --set Osc1EnsembleAmt=10 --set Osc1EchoAmt=5 --set Osc1EchoRepeat=6 --set Osc1RvbAmt=5 --set Osc2ChorusOn=10 --set Osc2ChorusIntens=6 --set Osc2Rvb-Mix=1 --set Osc2PreFltOn=0"
  "formants-noise|--phrase poly12 --rate 44100 --block 33 --set Osc1WaveType=2 --set Osc1NoiseAmt=2 --set Osc1NoiseTone=3"
  "waves-detune|--phrase poly18 --rate 96000 --set Osc1WaveType=9 --set Osc1DetuneAmt=10 --set Osc1DetuneWidth=10 --set Osc1VibAmt=0.04"
  "mono-glide|--phrase melody --set Osc1MonoPoly=0 --set Osc2Mono=0 --set Osc1MonophonicPortamento=5 --set Osc2MonophonicPortamento=5"
  "pluck-filters|--phrase melody --rate 22050 --set Osc1LowerRange=10 --set Osc1UpperRange=0 --set Osc2PreFltOn=10 --set Osc2PostFltRes=9 --set Osc2HarmonicsAmt=6 --set Osc2TransientsAmt=0.06 --set Osc2EnvelopeDelay=50 --set Osc2WaveType=4"
  "arp-sync|--phrase arp --rate 96000 --block 64 --transport playing --set Arpeg1Direction=5 --set Arpeg2Direction=3 --set Arpeg1Octave=36"
  "low-rate|--phrase stress --seconds 4 --rate 8000 --block 1"
  "high-rate|--phrase chord --rate 192000 --block 4096"
)

status=0
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  opts=${entry#*|}
  # shellcheck disable=SC2086
  "$render" $opts --seed 1 --out "$out/$name.wav" > "$out/$name.txt"
  if [[ -n "$tolerance" ]]; then
    if figure=$("$wavdiff" "$ref/$name.wav" "$out/$name.wav" "$tolerance"); then
      printf "within   %-16s %s dB\n" "$name" "$figure"
    else
      printf "BEYOND   %-16s %s dB\n" "$name" "$figure"
      status=1
    fi
  elif [[ -n "$ref" ]]; then
    if cmp -s "$out/$name.wav" "$ref/$name.wav"; then
      echo "same     $name"
    else
      echo "DIFFERS  $name"
      status=1
    fi
  fi
done
exit $status
