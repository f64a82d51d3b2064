#!/usr/bin/env bash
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
work=${KOLVEX_BENCH_DIR:-/tmp/kolvex-bench}
runs=${RUNS:-3}          # rounds
preset=${PRESET:-fast}   # the preset the movie writer gives x265
mkdir -p "$work"
cd "$work"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

make_clip() {  # NAME ffmpeg-arguments… (kept when already made)
  local name=$1; shift
  [ -s "$name" ] && return 0
  "${ff[@]}" "$@" ".tmp.$name" && mv ".tmp.$name" "$name"
}
# Moving test pictures with temporal noise stand in for camera footage.
pic() { echo "testsrc2=size=$1:rate=$2:duration=$3,noise=alls=6:allf=t"; }
tone() { echo "sine=frequency=440:sample_rate=48000:duration=$1"; }
make_clip src1080.mp4 -f lavfi -i "$(pic 1920x1080 30000/1001 10)" -f lavfi -i "$(tone 10)" \
  -c:v libx264 -preset fast -b:v 20M -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
make_clip src1080_60s.mp4 -f lavfi -i "$(pic 1920x1080 30000/1001 60)" -f lavfi -i "$(tone 60)" \
  -c:v libx264 -preset fast -b:v 20M -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
make_clip src2160.mov -f lavfi -i "$(pic 3840x2160 25 5)" -f lavfi -i "$(tone 5)" \
  -c:v libx265 -preset fast -b:v 50M -x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 \
  -c:a aac -b:a 128k -shortest
"$bin" cube slog3 33 slog3.cube

bitrate() {  # the writer's rule: trunc(max(12 Mbit/s, 1.2 × the stream's bit rate))
  local r; r=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1")
  awk -v r="$r" 'BEGIN { b = 1.2 * r; if (b < 12000000) b = 12000000; printf "%d", b }'
}
peak() {  # peak resident memory of a command, in MiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ { printf "%.0f", $2 / 1024 }'
}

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
