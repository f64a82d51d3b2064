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
echo "raced after $attempt attempt(s)"

# Four workers at once over sources of one name: two cards' C0001.MP4 and an
# .mp4/.mov pair into one folder. Every source is converted exactly once,
# under a name of its own, whichever worker ends first; a re-run converts
# nothing and names each source's own movie.
mkdir -p "$tmp/day1" "$tmp/day2" "$tmp/pair"
cp "$src" "$tmp/day1/C0001.MP4"; cp "$src" "$tmp/day2/C0001.MP4"
cp "$src" "$tmp/pair/IMG_0001.mp4"; cp "$src" "$tmp/pair/IMG_0001.mov"
out=$tmp/graded
orders=("day1 day2 pair" "pair day2 day1" "day2 pair day1" "day1 pair day2")
pids=()
for w in 0 1 2 3; do
  read -ra dirs <<<"${orders[w]}"
  KOLVEX_THREADS=1 "$KOLVEX_CLI" --json --skip-existing -o "$out" "${dirs[@]/#/$tmp/}" >"$tmp/w$w.json" 2>"$tmp/w$w.err" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "a worker failed: $(cat "$tmp"/w*.err)"; done
pids=()
cat "$tmp"/w*.json | jq -c '[.path, .status, .output]'
check "each source converted exactly once" \
  [ "$(cat "$tmp"/w*.json | jq -r 'select(.status == "converted") | .path' | sort | uniq -c | awk '{print $1}' | paste -sd' ')" = "1 1 1 1" ]
check "four movies of their own" [ "$(cat "$tmp"/w*.json | jq -r 'select(.status == "converted") | .output' | sort -u | wc -l)" -eq 4 ]
check "a skipped source names the movie its converting worker made" \
  cat "$tmp"/w*.json | jq -se 'group_by(.path) | all(map(.output) | unique | length == 1)' >/dev/null
check "no other file" [ "$(ls -A "$out" | paste -sd' ')" = "C0001_color.mov C0001_color_2.mov IMG_0001_color.mov IMG_0001_color_2.mov" ]
made=$(cat "$tmp"/w*.json | jq -r 'select(.status == "converted") | [.path, .output] | @tsv' | sort)
"$KOLVEX_CLI" --json --skip-existing -o "$out" "$tmp/day1" "$tmp/day2" "$tmp/pair" >"$tmp/again.json"
check "the re-run skips all four" [ "$(jq -r .status "$tmp/again.json" | sort -u)" = skipped ]
check "naming each source's own movie" [ "$(jq -r '[.path, .output] | @tsv' "$tmp/again.json" | sort)" = "$made" ]
echo "PASS"
