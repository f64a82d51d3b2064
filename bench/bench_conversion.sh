#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A whole conversion against the ffmpeg command on the same clips:
#   (a) the bare transcode with the same encoder settings — the limit, as it
#       neither decodes twice nor grades;
#   (b) the same with lut3d and an S-Log3 → Rec. 709 .cube made from our grade.
# Times with hyperfine, peak memory with /usr/bin/time -v, a 60 s against a
# 10 s clip for flat memory, the time share of each stage (KOLVEX_STAGE_TIMES),
# and how far the plan of the cheap first pass is from a fully decoded one.
# Usage: bench/bench_conversion.sh BUILD_DIR (configured with -DKOLVEX_BENCH=ON)
set -euo pipefail
build=${1:?usage: bench_conversion.sh BUILD_DIR}
bin=$(realpath "${BENCH_BIN:-$build/bench/bench_conversion}")
preset=${PRESET:-fast}   # the preset the movie writer gives x265
. "$(dirname "$0")/clips.sh"
make_clip src1080_60s.mp4 -f lavfi -i "$(pic 1920x1080 30000/1001 60)" -f lavfi -i "$(tone 60)" \
  -c:v libx264 -preset fast -b:v 20M -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
"$bin" cube slog3 33 slog3.cube

for src in src1080.mp4 src2160.mov; do
  b=$(bitrate "$src")
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$src")
  ours="$bin convert $src out_kolvex.mov slog3"
  bare="ffmpeg -hide_banner -loglevel error -nostdin -y -i $src -map 0:v:0 -map 0:a:0? -c:v libx265 -preset $preset -b:v $b -x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 -c:a copy out_ffmpeg.mov"
  lut="ffmpeg -hide_banner -loglevel error -nostdin -y -i $src -map 0:v:0 -map 0:a:0? -vf lut3d=slog3.cube -c:v libx265 -preset $preset -b:v $b -x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 -c:a copy out_lut3d.mov"
  decode="ffmpeg -hide_banner -loglevel error -nostdin -i $src -map 0:v:0 -f null -"
  echo "== $src: $frames frames, $b bit/s, preset $preset"
  # Rounds of one run of each command, side by side, so that a change in the
  # machine's load falls on all of them alike; the ratios are taken per round.
  for r in $(seq "$runs"); do
    hyperfine --style basic --runs 1 --export-json "$src.$r.json" \
      -n kolvex "$ours" -n ffmpeg "$bare" -n "ffmpeg+lut3d" "$lut" -n "decode only" "$decode" >/dev/null
  done
  python3 - "$src" "$runs" "$frames" <<'PY'
import json, statistics, sys
src, runs, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
results = [json.load(open(f"{src}.{i}.json"))["results"] for i in range(1, runs + 1)]
rounds = [{r["command"]: r["mean"] for r in res} for res in results]
cpu = [{r["command"]: r["user"] + r["system"] for r in res} for res in results]
for k in rounds[0]:
    t = [x[k] for x in rounds]
    c = statistics.median(x[k] for x in cpu)
    print(f"  {k:14s} median {statistics.median(t):7.3f} s  ({n / statistics.median(t):6.1f} fps)  cpu {c:6.1f} s  runs {' '.join(f'{v:.2f}' for v in t)}")
for other in ("ffmpeg", "ffmpeg+lut3d"):
    q = [x["kolvex"] / x[other] for x in rounds]
    qc = [x["kolvex"] / x[other] for x in cpu]
    print(f"  kolvex / {other:12s} wall median {statistics.median(q):.3f} (rounds {' '.join(f'{v:.3f}' for v in q)})"
          f"  cpu median {statistics.median(qc):.3f}")
PY
  echo "  peak memory MiB: kolvex $(peak $ours)  ffmpeg $(peak $bare)  ffmpeg+lut3d $(peak $lut)"
  echo "  stage times:"
  KOLVEX_STAGE_TIMES=1 $ours 2>&1 >/dev/null | sed 's/^/    /'
  for look in slog3 normal; do echo "  plan, fast against full first pass, $look: $("$bin" plan-diff "$src" $look)"; done
done

echo "== flat memory: 60 s against 10 s at 1080p"
m10=$(peak "$bin" convert src1080.mp4 out_kolvex.mov slog3)
m60=$(peak "$bin" convert src1080_60s.mp4 out_kolvex.mov slog3)
awk -v a="$m10" -v b="$m60" 'BEGIN { printf "  10 s %d MiB, 60 s %d MiB, ratio %.3f\n", a, b, b / a }'
