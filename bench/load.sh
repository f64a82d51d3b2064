#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Memory under load, through kolvex-color-cli:
#   queue  200 short clips converted in one run; peak resident memory and the
#          memory after every 25 finished clips (flat: no growth per clip);
#   long   a 5 min and a 30 min clip (small frames) converted; peak memory of
#          each, and the memory when the 30 min clip's conversion passes the
#          5 min mark and at its end.
# Usage: bench/load.sh BUILD_DIR [queue|long|all]
set -euo pipefail
build=$(realpath "${1:?usage: load.sh BUILD_DIR [queue|long|all]}")
what=${2:-all}
cli=$build/src/cli/kolvex-color-cli
[ -x "$cli" ] || { echo "no $cli: build kolvex-color-cli first" >&2; exit 2; }
work=${KOLVEX_LOAD_DIR:-/tmp/kolvex-load}
mkdir -p "$work"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

make_clip() {  # NAME SECONDS (kept when already made): 320×180 H.264 + AAC, 30 fps
  local name=$1 s=$2
  [ -s "$work/$name" ] && return 0
  "${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=30:duration=$s" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$s" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k -shortest -f mp4 "$work/.tmp.$name"
  mv "$work/.tmp.$name" "$work/$name"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# Runs the CLI on ARGS in the background under /usr/bin/time, with its output
# in $work/cli.log; leaves the CLI's own process id in $pid.
start_cli() {
  /usr/bin/time -f %M -o "$work/peak.txt" "$cli" "$@" > "$work/cli.log" 2>&1 &
  timer=$!
  pid=""
  while [ -z "$pid" ] && kill -0 "$timer" 2>/dev/null; do pid=$(pgrep -P "$timer" || true); sleep 0.05; done
}
# Waits for the CLI; prints its exit code and its peak memory (from the kernel's accounting).
finish_cli() {
  local code=0
  wait "$timer" || code=$?
  echo "  exit code $code, peak resident memory $(mib "$(tail -1 "$work/peak.txt")")"
  [ "$code" -eq 0 ] || { tail -5 "$work/cli.log"; return 1; }
}

queue() {
  echo "== 200 short clips in one run"
  make_clip short.mp4 2
  local dir=$work/queue
  rm -rf "$dir"; mkdir -p "$dir"
  for i in $(seq -w 1 200); do ln "$work/short.mp4" "$dir/clip$i.mp4"; done
  local t0=$SECONDS next=25 peak=0 done_count=0
  start_cli "$dir"
  while kill -0 "$pid" 2>/dev/null; do
    peak=$(( $(hwm_kb "$pid") > peak ? $(hwm_kb "$pid") : peak ))
    done_count=$(find "$dir" -name '*_color.mov' | wc -l)
    if [ "$done_count" -ge "$next" ]; then
      echo "  $done_count clips done after $((SECONDS - t0)) s: resident $(mib "$(rss_kb "$pid")"), peak so far $(mib "$peak")"
      next=$((next + 25))
    fi
    sleep 0.2
  done
  finish_cli
  echo "  outputs: $(find "$dir" -name '*_color.mov' | wc -l) of 200 in $((SECONDS - t0)) s"
}

long_clip() {  # NAME MINUTES
  local name=$1 minutes=$2 mark=${3:-}
  make_clip "$name" $((minutes * 60))
  local dir=$work/long-$minutes
  rm -rf "$dir"; mkdir -p "$dir"
  ln "$work/$name" "$dir/$name"
  echo "== $minutes min clip"
  local t0=$SECONDS peak=0 shown=""
  start_cli "$dir/$name"
  while kill -0 "$pid" 2>/dev/null; do
    peak=$(( $(hwm_kb "$pid") > peak ? $(hwm_kb "$pid") : peak ))
    if [ -n "$mark" ] && [ -z "$shown" ]; then
      # The second pass's share of the clip, from the last status line.
      local pct; pct=$(grep -o 'Correcting colours · [0-9]*' "$work/cli.log" | tail -1 | grep -o '[0-9]*$' || true)
      if [ -n "$pct" ] && [ "$pct" -ge "$mark" ]; then
        shown=1
        echo "  at the 5 min mark ($pct %) after $((SECONDS - t0)) s: resident $(mib "$(rss_kb "$pid")"), peak so far $(mib "$peak")"
      fi
    fi
    sleep 0.2
  done
  finish_cli
  echo "  converted in $((SECONDS - t0)) s"
}

case $what in
  queue) queue ;;
  long) long_clip long5.mp4 5; long_clip long30.mp4 30 17 ;;
  all) queue; long_clip long5.mp4 5; long_clip long30.mp4 30 17 ;;
  *) echo "unknown: $what" >&2; exit 2 ;;
esac
