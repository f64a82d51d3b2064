# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: enters the work folder (KOLVEX_BENCH_DIR),
# sets the rounds (RUNS), makes the clips they share once (kept between runs)
# and gives the helpers they share.
"$(dirname "${BASH_SOURCE[0]}")/../scripts/setup" bench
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

bitrate() {  # the writer's rule: trunc(max(12 Mbit/s, 1.2 × the stream's bit rate))
  local r; r=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$1")
  awk -v r="$r" 'BEGIN { b = 1.2 * r; if (b < 12000000) b = 12000000; printf "%d", b }'
}
peak() {  # peak resident memory of a command, in MiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ { printf "%.0f", $2 / 1024 }'
}
