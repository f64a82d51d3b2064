#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Throughput of one machine as a farm node: clips per hour converting a batch
# of 1080p clips with N workers of C threads each (scripts/farm parallel -j N,
# KOLVEX_THREADS=C), against the same batch converted one clip after another
# by one program, as the window does. Rounds of every split side by side, so
# that a change in the machine's load falls on all of them alike.
# Usage: bench/farm.sh BUILD_DIR [N×C …]   (default splits for 15 cores)
# Environment: CLIPS (batch size, default 15), SECONDS_PER_CLIP (default 10),
# RUNS (rounds, default 2).
set -euo pipefail
build=${1:?usage: farm.sh BUILD_DIR [NxC …]}; shift
cli=$(realpath "$build/src/cli/kolvex-color-cli")
farm=$(realpath "$(dirname "$0")/../scripts/farm")
splits=("$@")
[ ${#splits[@]} -gt 0 ] || splits=(1x15 3x5 5x3 15x1)
. "$(dirname "$0")/clips.sh"
runs=${RUNS:-2}
count=${CLIPS:-15}

seconds=${SECONDS_PER_CLIP:-10}
clip=src1080.mp4
if [ "$seconds" != 10 ]; then
  clip=src1080_${seconds}s.mp4
  make_clip "$clip" -f lavfi -i "$(pic 1920x1080 30000/1001 "$seconds")" -f lavfi -i "$(tone "$seconds")" \
    -c:v libx264 -preset fast -b:v 20M -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
fi
rm -rf batch && mkdir batch
for i in $(seq -w 1 "$count"); do ln "$clip" "batch/clip$i.mp4"; done
cpus=$(nproc)
echo "== $count clips of $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,nb_frames -of csv=p=0 "$clip") (w,h,frames), $cpus CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"

timed() {  # seconds a command takes
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

declare -A times
for r in $(seq "$runs"); do
  rm -rf out; t=$(timed env KOLVEX_THREADS="$cpus" "$cli" -o out batch); times[sequential]+=" $t"
  echo "  round $r: one after another $t s"
  for s in "${splits[@]}"; do
    rm -rf out; t=$(timed env KOLVEX_CLI="$cli" KOLVEX_THREADS="${s#*x}" "$farm" parallel -j "${s%x*}" --output-dir out batch)
    times[$s]+=" $t"
    echo "  round $r: $s $t s"
  done
  echo "  round $r done, load $(cut -d' ' -f1-3 /proc/loadavg)"
done
[ "$(ls out/*_color.mov | wc -l)" -eq "$count" ] || { echo "not every clip was converted" >&2; exit 1; }

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
base=$(median <<<"${times[sequential]}")
for k in sequential "${splits[@]}"; do
  m=$(median <<<"${times[$k]}")
  awk -v k="$k" -v m="$m" -v n="$count" -v b="$base" -v all="${times[$k]}" \
    'BEGIN { printf "  %-10s median %7.1f s  %6.0f clips/h  %.2f × one after another   (rounds:%s s)\n", k, m, n * 3600 / m, b / m, all }'
done
