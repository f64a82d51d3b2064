#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long kolvex-color-cli --list takes to search a card: a DCIM folder of
# 10,000 empty clips and 3,000 sidecars, and a Sony card of 2,000 clips with
# their proxies, thumbnails and sidecars; the best of five runs of each.
# Usage: bench/folders.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: folders.sh BUILD_DIR}")
cli=$build/src/cli/kolvex-color-cli
[ -x "$cli" ] || { echo "no $cli: build kolvex-color-cli first" >&2; exit 2; }
work=${KOLVEX_FOLDERS_DIR:-/tmp/kolvex-folders}
if [ ! -e "$work/.made" ]; then
  rm -rf "$work"
  mkdir -p "$work/dcim/DCIM/100MEDIA" "$work/sony/PRIVATE/M4ROOT/"{CLIP,SUB,THMBNL}
  (cd "$work/dcim/DCIM/100MEDIA" && for i in $(seq -w 1 10000); do : > "DJI_$i.MP4"; done &&
    for i in $(seq -w 1 3000); do : > "DJI_$i.SRT"; done)
  (cd "$work/sony/PRIVATE/M4ROOT" && for i in $(seq -w 1 2000); do
     : > "CLIP/C$i.MP4"; : > "CLIP/C${i}M01.XML"; : > "SUB/C${i}S03.MP4"; : > "THMBNL/C${i}T01.JPG"; done)
  : > "$work/.made"
fi
for card in dcim sony; do
  best=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    count=$("$cli" --list "$work/$card" 2>/dev/null | wc -l)
    t=$(echo "$(date +%s.%N) - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  printf '%-5s %6d clips listed in %.3f s (best of 5, the whole program)\n' "$card" "$count" "$best"
done
