#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The analysis a user waits for (clip info + scene guess, `kolvex-color-cli
# --analyse`) on clips made like real exports — keyframes 250 frames apart — and
# on the real camera files of tests/media: wall time with hyperfine, and the
# guess against the one on the exact frames at the twelve times.
# The made clips slide a white band over the lower 60 % during the clip, so a
# still taken away from its time shows a different snow share.
# Last, the measure of one frame on its own (bench_scene_frame).
# Usage: bench/analysis.sh BUILD_DIR (configured with -DKOLVEX_BENCH=ON)
set -euo pipefail
build=${1:?usage: analysis.sh BUILD_DIR}
cli=$(realpath "$build/src/cli/kolvex-color-cli")
bin=$(realpath "$build/bench/bench_analysis")
frame_bin=$(realpath "$build/bench/bench_scene_frame")
media=$(realpath "$(dirname "$0")/../tests/media")
RUNS=${RUNS:-5}
. "$(dirname "$0")/clips.sh"
sliding() {  # SIZE RATE SECONDS: test pictures, a white band entering from the left
  echo "testsrc2=size=$1:rate=$2:duration=$3[p];color=c=white:size=$1:rate=$2:duration=$3[w];\
[p][w]overlay=x='-W+W*t/$3':y='H*0.4'"
}
make_clip analysis1080_60s.mp4 -filter_complex "$(sliding 1920x1080 30000/1001 60)" \
  -c:v libx264 -preset fast -b:v 8M -pix_fmt yuv420p
make_clip analysis2160_20s.mov -filter_complex "$(sliding 3840x2160 25 20)" \
  -c:v libx265 -preset ultrafast -b:v 10M -x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1

# clips.sh's 10 s 1080p clip (its first second at a very high bit rate) as well.
clips=("$work/analysis1080_60s.mp4" "$work/analysis2160_20s.mov" "$work/src1080.mp4")
for f in "$media"/*.mp4 "$media"/*.mov "$media"/*.mts; do
  case $(basename "$f") in malformed-*|audio-only*|*moov-only*|pentax-mjpeg-trunc*) continue;; esac  # the header-only files hold no pictures
  clips+=("$f")
done

echo "== keyframe distance of the made clips"
for c in "${clips[@]:0:3}"; do
  ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries frame=pts_time -of csv=p=0 "$c" |
    awk -v n="$(basename "$c")" '{ t[NR] = $1 } END { printf "  %s: %d keyframes at", n, NR; for (i = 1; i <= NR; ++i) printf " %.1f", t[i]; print " s" }'
done

echo "== kolvex-color-cli --analyse --json, $runs runs each, $(nproc) CPUs: wall time, median [min–max]"
echo "   beside the program's start (--help) and the clip info alone (--scene given: no guess)"
for c in "${clips[@]}"; do
  hyperfine -N --style none -i --warmup 1 --runs "$runs" --export-json analysis.json "$cli --help" \
    "$cli --analyse --json --scene everyday '$c'" "$cli --analyse --json '$c'" >/dev/null 2>&1
  python3 - "$c" analysis.json <<'PY'
import json, os, statistics, sys
r = json.load(open(sys.argv[2]))["results"]
def f(x): return f"{statistics.median(x['times']):.3f} [{x['min']:.3f}–{x['max']:.3f}]"
print(f"  {os.path.basename(sys.argv[1]):40s} analysis {f(r[2])}  clip info {f(r[1])}  start {f(r[0])}")
PY
done

echo "== the guess against the exact frames"
status=0
"$bin" "${clips[@]}" || status=$?

echo "== one frame's measure (twelve make a guess)"
"$frame_bin" --benchmark_min_time=0.2
exit $status
