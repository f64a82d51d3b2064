#!/usr/bin/env bash
# The media platform's bare transcode (decode → copy into the writer's frames →
# HEVC Main 10, audio and metadata copied) against the ffmpeg command with the
# same encoder settings, on a 1080p and a 2160p clip: wall time with hyperfine,
# peak memory with /usr/bin/time -v. Then the scene guesser's twelve stills of
# a 60 s 2160p HEVC clip on one core.
# Usage: bench/transcode.sh BUILD_DIR (configured with -DKOLVEX_BENCH=ON)
set -euo pipefail
build=${1:?usage: transcode.sh BUILD_DIR}
bin=$(realpath "$build/bench/bench_transcode")
work=${KOLVEX_BENCH_DIR:-/tmp/kolvex-bench}
runs=${RUNS:-3}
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
make_clip src2160.mov -f lavfi -i "$(pic 3840x2160 25 5)" -f lavfi -i "$(tone 5)" \
  -c:v libx265 -preset fast -b:v 50M -x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 \
  -c:a aac -b:a 128k -shortest
# A keyframe every second, as cameras write them.
make_clip stills2160_60s.mov -f lavfi -i "testsrc2=size=3840x2160:rate=25:duration=60" \
  -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:min-keyint=25 -pix_fmt yuv420p10le -tag:v hvc1

cpus=$(nproc)
bitrate() {  # the job's rule: trunc(max(12 Mbit/s, 1.2 × the stream's bit rate))
  local r; r=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1")
  awk -v r="$r" 'BEGIN { b = 1.2 * r; if (b < 12000000) b = 12000000; printf "%d", b }'
}
peak() {  # peak resident memory of a command, in MiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ { printf "%.0f", $2 / 1024 }'
}

for src in src1080.mp4 src2160.mov; do
  b=$(bitrate "$src")
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$src")
  ours="$bin transcode $src transcode_kolvex.mov"
  theirs="ffmpeg -hide_banner -loglevel error -nostdin -y -i $src -map 0:v:0 -map 0:a:0? -c:v libx265 -preset fast -b:v $b -x265-params log-level=error:pools=$cpus -profile:v main10 -pix_fmt yuv420p10le -tag:v hvc1 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv -c:a copy -movflags use_metadata_tags transcode_ffmpeg.mov"
  echo "== $src: $frames frames, $b bit/s, preset fast, $cpus CPUs"
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "transcode-$src.json" -n kolvex "$ours" -n ffmpeg "$theirs"
  python3 - "transcode-$src.json" "$frames" <<'PY'
import json, sys
res = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
for k, v in res.items():
    print(f"  {k:8s} {v:7.3f} s  {n / v:6.1f} fps")
print(f"  kolvex / ffmpeg = {res['kolvex'] / res['ffmpeg']:.3f}")
PY
  mk=$(peak $ours); mf=$(peak $theirs)
  awk -v a="$mk" -v b="$mf" 'BEGIN { printf "  peak memory: kolvex %d MiB, ffmpeg %d MiB, ratio %.3f\n", a, b, a / b }'
  for f in transcode_kolvex.mov transcode_ffmpeg.mov; do
    echo "  $f: $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,pix_fmt,bit_rate,nb_frames -of csv=p=0 $f)"
  done
done

echo "== twelve stills of a 60 s 2160p HEVC clip on one core"
KOLVEX_THREADS=1 taskset -c 0 "$bin" stills stills2160_60s.mov 12
