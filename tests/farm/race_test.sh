#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two workers on the same source and output folder at once, as two machines
# of a farm may be (--skip-existing, --output-dir): exactly one output, no part
# file left, both exit 0, one says converted and the other skipped. A worker
# started after the other finished skips before converting; the test repeats
# until the two really raced (the loser's line then holds its findings).
. "$(dirname "$0")/support.sh"

src=$tmp/clip.mp4
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=320x180:rate=30:duration=3" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$src"

raced=0
for attempt in 1 2 3; do
  out=$tmp/out$attempt
  KOLVEX_THREADS=1 "$KOLVEX_CLI" --json --skip-existing -o "$out" "$src" >"$tmp/a.json" 2>"$tmp/a.err" & a=$!
  KOLVEX_THREADS=1 "$KOLVEX_CLI" --json --skip-existing -o "$out" "$src" >"$tmp/b.json" 2>"$tmp/b.err" & b=$!
  ra=0 rb=0
  wait "$a" || ra=$?
  wait "$b" || rb=$?
  cat "$tmp"/a.* "$tmp"/b.*
  check "both workers exit 0 (got $ra and $rb)" [ "$ra" -eq 0 ] && [ "$rb" -eq 0 ]
  check "exactly one output" [ "$(ls -A "$out")" = clip_color.mov ]
  check "the output is a whole movie" [ "$(ffprobe -v error -count_packets -select_streams v:0 \
    -show_entries stream=nb_read_packets -of csv=p=0 "$out/clip_color.mov")" -eq 90 ]
  check "no part file left anywhere" [ -z "$(find "$tmp" -name '*.kolvex-part')" ]
  statuses=$(cat "$tmp/a.json" "$tmp/b.json" | jq -r .status | sort | paste -sd' ')
  check "one converted, one skipped (got $statuses)" [ "$statuses" = "converted skipped" ]
  check "the skipped one names the output" \
    [ "$(cat "$tmp/a.json" "$tmp/b.json" | jq -r 'select(.status == "skipped") | .output')" = "$out/clip_color.mov" ]
  if cat "$tmp/a.json" "$tmp/b.json" | jq -se 'any(.[]; .status == "skipped" and has("camera"))' >/dev/null; then
    raced=1
    break
  fi
done
check "the two workers converted at the same time at least once" [ "$raced" -eq 1 ]
echo "PASS after $attempt attempt(s)"
