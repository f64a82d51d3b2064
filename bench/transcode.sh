#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The media platform's bare transcode (decode → copy into the writer's frames →
# HEVC Main 10, audio and metadata copied) against the ffmpeg command with the
# same encoder settings, on a 1080p and a 2160p clip: wall time with hyperfine,
# peak memory with /usr/bin/time -v. Then the scene guesser's twelve stills of
# a 60 s 2160p HEVC clip on one core.
# Usage: bench/transcode.sh BUILD_DIR (configured with -DKOLVEX_BENCH=ON)
set -euo pipefail
build=${1:?usage: transcode.sh BUILD_DIR}
bin=$(realpath "$build/bench/bench_transcode")
. "$(dirname "$0")/clips.sh"
# A keyframe every second, as cameras write them.
make_clip stills2160_60s.mov -f lavfi -i "testsrc2=size=3840x2160:rate=25:duration=60" \
  -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:min-keyint=25 -pix_fmt yuv420p10le -tag:v hvc1

cpus=$(nproc)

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
