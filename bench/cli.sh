#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the user runs, whole: kolvex-color-cli (analysis, both passes, writing)
# side by side with the ffmpeg command — the bare transcode with the same x265
# settings, the same with lut3d (S-Log3 → Rec. 709 .cube, at neutral gain and
# at the clip's own plan), and for an HLG clip with the `normal` look the same
# with zscale + tonemap doing the HDR → SDR conversion. Rounds of one run of
# each command, interleaved, so that a change in the machine's load falls on
# all alike; ratios per round, their median and spread. Then the same on 2
# CPUs (KOLVEX_THREADS=2, bench/pin 2, x265 pools=2), and the peak memory of
# each command. Each other output format (--format) has a column pair of its
# own: kolvex-F against ffmpeg-F, the bare encode with the writer's encoder and
# settings for F (bench_conversion encoder F SRC).
# The batch cases: six 10 s 1080p clips (look slog3cine), or three 5 s 2160p
# HEVC Main 10 clips, in one run of the default (several clips at once) and
# of -j 1, against ffmpeg + lut3d converting them one after another: with the
# LUT at neutral gain, and with each clip's own-plan LUT (lut3d-clip-loop),
# which writes the picture we write.
# Usage: bench/cli.sh BUILD_DIR   (RUNS rounds, 3 by default; CORES="<all> 2";
#        CASES="1080 log 2160 hlg batch batch2160"; FORMATS="h264 prores dnxhr";
#        PEAK=0 leaves out the memory runs; HOLD=0 lets ffmpeg's x265 threads
#        leave the CPUs bench/pin gives, as they do by themselves)
set -euo pipefail
build=${1:?usage: cli.sh BUILD_DIR}
cli=$(realpath "$build/src/cli/kolvex-color-cli")
here=$(realpath "$(dirname "$0")")
conv=$(realpath "$build/bench/bench_conversion")
# Every command held to the CPUs it is given, ffmpeg's x265 threads too (bench/pin).
if [ "${HOLD:-1}" = 1 ]; then export KOLVEX_HOLD_CPUS; KOLVEX_HOLD_CPUS=$(realpath "$build/bench/libkolvex_hold_cpus.so"); fi
. "$(dirname "$0")/clips.sh"
make_clip hlg2160.mov -f lavfi -i "$(pic 3840x2160 25 6)" -f lavfi -i "$(tone 6)" \
  -c:v libx265 -preset fast -b:v 40M -x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 \
  -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -c:a aac -b:a 128k -shortest
# The pattern at a log camera's low contrast: the LUT's output is then a normal
# picture, as ours is. On the bright pattern the LUT (neutral gain) clips whole
# fields flat, which x265 encodes much faster than the picture it was given.
make_clip log1080.mp4 -f lavfi -i "$(pic 1920x1080 30000/1001 10),lutyuv=y=val*0.5+24:u=(val-128)*0.5+128:v=(val-128)*0.5+128" \
  -f lavfi -i "$(tone 10)" -c:v libx264 -preset fast -b:v 20M -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
[ -s slog3.cube ] || "$conv" cube slog3cine 33 slog3.cube
# The same grade at each clip's own plan: ffmpeg then writes the picture we
# write, so that the encoder has the same work in both.
for c in src1080.mp4 log1080.mp4 src2160.mov; do
  [ -s "${c%.*}.cube" ] || "$conv" cube slog3cine 33 "${c%.*}.cube" "$c"
done
all=$(nproc)
cores=${CORES:-"$all 2"}
tonemap="zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p10le"

# RUNS rounds of one run of each command (hyperfine's -n NAME COMMAND …),
# interleaved, with PREPARE before each run. The first round runs them in the
# order given, each later one in an order shuffled afresh (seeded by the
# round): on this shared machine a command run just after a heavy one was
# seen to take up to a fifth longer, which a fixed order would lay on the
# same command every round. Then each command's median, range and rounds,
# and the ratios round by round: each kolvex-F against ffmpeg-F, every other
# kolvex command against each command of the other side.
rounds() {  # PREPARE -n NAME COMMAND …
  local prepare=$1 r i; shift
  local names=() commands=()
  while [ $# -gt 0 ]; do names+=("$2"); commands+=("$3"); shift 3; done
  for r in $(seq "$runs"); do
    local order=() args=()
    read -ra order <<<"$(python3 -c 'import random, sys
n, r = int(sys.argv[1]), int(sys.argv[2])
o = list(range(n))
if r > 1: random.Random(r).shuffle(o)
print(*o)' "${#names[@]}" "$r")"
    for i in "${order[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
    hyperfine --style none --runs 1 --prepare "$prepare" --export-json "cli.$r.json" "${args[@]}" >/dev/null
  done
  python3 - "$runs" <<'PY'
import json, statistics, sys
runs = int(sys.argv[1])
rounds = [{r["command"]: r["mean"] for r in json.load(open(f"cli.{i}.json"))["results"]} for i in range(1, runs + 1)]
def spread(v, digits, unit="", width=0):
    f = lambda x, w=0: f"{x:{w}.{digits}f}"
    return (f"median {f(statistics.median(v), width)}{unit}   range {f(min(v))}–{f(max(v))}{unit}"
            f"   rounds {' '.join(map(f, v))}")
for k in rounds[0]:
    print(f"  {k:18s} {spread([x[k] for x in rounds], 2, ' s', 7)}")
ours = [k for k in rounds[0] if k.startswith("kolvex")]
formats = {k: "ffmpeg-" + k[7:] for k in ours if "ffmpeg-" + k[7:] in rounds[0]}
theirs = [k for k in rounds[0] if not k.startswith("kolvex") and k not in formats.values()]
pairs = [(k, other) for k in ours if k not in formats for other in theirs] + list(formats.items())
for k, other in pairs:
    print(f"  {k:12s} / {other:18s} {spread([x[k] / x[other] for x in rounds], 3)}")
PY
}

run_case() {  # SOURCE LOOK CPUS EXTRA-NAME EXTRA-FILTER [SECOND-NAME SECOND-FILTER]
  local src=$1 look=$2 n=$3 xname=$4 xfilter=$5 yname=${6:-} yfilter=${7:-}
  local b; b=$(bitrate "$src")
  local pin="$here/pin $n"
  local enc; enc="$("$conv" encoder hevc "$src"):log-level=none:pools=$n"
  local ours="env KOLVEX_THREADS=$n $pin $cli --quiet --look $look $src"
  local bare="$pin ffmpeg -hide_banner -loglevel error -nostdin -y -i $src -map 0:v:0 -map 0:a:0? $enc out_bare.mov"
  local extra="$pin ffmpeg -hide_banner -loglevel error -nostdin -y -i $src -map 0:v:0 -map 0:a:0? -vf $xfilter $enc out_extra.mov"
  local second=()
  [ -z "$yname" ] || second=(-n "$yname" "$pin ffmpeg -hide_banner -loglevel error -nostdin -y -i $src -map 0:v:0 -map 0:a:0? -vf $yfilter $enc out_second.mov")
  local formats=() f
  for f in ${FORMATS-h264 prores dnxhr}; do
    formats+=(-n "kolvex-$f" "env KOLVEX_THREADS=$n $pin $cli --quiet --format $f --look $look $src"
              -n "ffmpeg-$f" "$pin ffmpeg -hide_banner -loglevel error -nostdin -y -i $src -map 0:v:0 -map 0:a:0? $("$conv" encoder "$f" "$src") -threads $n out_$f.mov")
  done
  local stem=${src%.*}
  echo "== $src, look $look, $n CPUs, $b bit/s"
  rounds "rm -f ${stem}_color*.mov" \
    -n kolvex "$ours" -n ffmpeg "$bare" -n "$xname" "$extra" "${second[@]}" "${formats[@]}"
  rm -f "${stem}"_color*.mov out_*.mov
  [ "${PEAK:-1}" = 1 ] || return 0
  local mk mf mx
  mk=$(peak env KOLVEX_THREADS=$n $pin "$cli" --quiet --look "$look" "$src"); rm -f "${stem}"_color*.mov
  mf=$(peak $bare); mx=$(peak $extra)
  awk -v a="$mk" -v b="$mf" -v c="$mx" -v x="$xname" \
    'BEGIN { printf "  peak memory MiB: kolvex %d, ffmpeg %d, %s %d; kolvex / ffmpeg %.3f\n", a, b, x, c, a / b }'
}

# Several clips, one command each side: ours once over them all, ffmpeg in a loop.
batch_case() {  # NAME CPUS CLIP…
  local name=$1 n=$2; shift 2
  local src=("$@") pin="$here/pin $n"
  local b; b=$(bitrate "${src[0]}")
  # The writer's own x265 settings (the clips share size, rate and bit rate).
  local enc; enc="$("$conv" encoder hevc "${src[0]}"):log-level=none:pools=$n"
  local loop="for f in ${src[*]}; do $pin ffmpeg -hide_banner -loglevel error -nostdin -y -i \$f -map 0:v:0 -map 0:a:0? -vf lut3d=slog3.cube $enc out_\$f.mov || exit 1; done"
  # The same with each clip's own plan: on these bright clips the neutral LUT
  # clips whole fields flat, which x265 encodes faster than our picture.
  local c
  for c in "${src[@]}"; do [ -s "${c%.*}.cube" ] || "$conv" cube slog3cine 33 "${c%.*}.cube" "$c"; done
  local own="for f in ${src[*]}; do $pin ffmpeg -hide_banner -loglevel error -nostdin -y -i \$f -map 0:v:0 -map 0:a:0? -vf lut3d=\${f%.*}.cube $enc out_\$f.mov || exit 1; done"
  local ours="env KOLVEX_THREADS=$n $pin $cli --quiet --look slog3cine ${src[*]}"
  local one=()
  # On 2 CPUs the default is one clip at a time already.
  [ "$n" -le 2 ] || one=(-n kolvex-j1 "env KOLVEX_THREADS=$n $pin $cli --quiet --look slog3cine -j 1 ${src[*]}")
  echo "== $name: ${#src[@]} clips, look slog3cine, $n CPUs, $b bit/s"
  rounds "rm -f ./*_color*.mov out_*.mov" -n kolvex "$ours" "${one[@]}" -n ffmpeg+lut3d-loop "bash -c '$loop'" \
    -n ffmpeg+lut3d-clip-loop "bash -c '$own'"
  rm -f ./*_color*.mov out_*.mov
  [ "${PEAK:-1}" = 1 ] || return 0
  local mk ml
  mk=$(peak env KOLVEX_THREADS=$n $pin "$cli" --quiet --look slog3cine "${src[@]}"); rm -f ./*_color*.mov
  ml=$(peak $pin ffmpeg -hide_banner -loglevel error -nostdin -y -i "${src[0]}" -map 0:v:0 -map 0:a:0? -vf lut3d=slog3.cube $enc out_peak.mov); rm -f out_peak.mov
  echo "  peak memory MiB: kolvex $mk (all clips of the run), ffmpeg + lut3d $ml (one clip)"
}
batch1080=() batch2160=()
if [[ " ${CASES:-} " == *" batch "* ]]; then
  for i in 1 2 3 4 5 6; do  # keyframes 250 apart, as a camera writes them
    make_clip "b1080_$i.mp4" -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=10,noise=alls=6:allf=t:all_seed=$i" \
      -f lavfi -i "$(tone 10)" -c:v libx264 -preset fast -b:v 20M -g 250 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
    batch1080+=("b1080_$i.mp4")
  done
fi
if [[ ${CASES:-} == *batch2160* ]]; then
  for i in 1 2 3; do
    make_clip "b2160_$i.mov" -f lavfi -i "testsrc2=size=3840x2160:rate=25:duration=5,noise=alls=6:allf=t:all_seed=$i" \
      -f lavfi -i "$(tone 5)" -c:v libx265 -preset fast -b:v 50M -x265-params log-level=none -pix_fmt yuv420p10le \
      -tag:v hvc1 -c:a aac -b:a 128k -shortest
    batch2160+=("b2160_$i.mov")
  done
fi

cases=${CASES:-"1080 log 2160 hlg"}
for n in $cores; do
  if [[ " $cases " == *" 1080 "* ]]; then run_case src1080.mp4 slog3cine "$n" ffmpeg+lut3d "lut3d=slog3.cube" ffmpeg+lut3d-clip "lut3d=src1080.cube"; fi
  if [[ " $cases " == *" log "* ]]; then run_case log1080.mp4 slog3cine "$n" ffmpeg+lut3d "lut3d=slog3.cube" ffmpeg+lut3d-clip "lut3d=log1080.cube"; fi
  if [[ " $cases " == *" 2160 "* ]]; then run_case src2160.mov slog3cine "$n" ffmpeg+lut3d "lut3d=slog3.cube" ffmpeg+lut3d-clip "lut3d=src2160.cube"; fi
  if [[ " $cases " == *" hlg "* ]]; then run_case hlg2160.mov normal "$n" ffmpeg+tonemap "$tonemap"; fi
  if [[ " $cases " == *" batch "* ]]; then batch_case "batch 1080p" "$n" "${batch1080[@]}"; fi
  if [[ $cases == *batch2160* ]]; then batch_case "batch 2160p" "$n" "${batch2160[@]}"; fi
done
