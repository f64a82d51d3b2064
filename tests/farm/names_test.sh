#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Names that clash and names that are hostile, through farm parallel and farm
# slurm alike: two cards' C0001.MP4 and an .mp4/.mov pair into one output
# folder, a '%' in the output folder's and a source folder's name, a 234-byte
# name, a control character (its worker killed), one name that is not UTF-8
# converted beside another broken, and a path that does not exist. Each
# source converts exactly once, status sums them right, and a second run
# converts only what is left.
. "$(dirname "$0")/support.sh"

start_slurm
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=160x90:rate=10:duration=1" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$tmp/one.mp4"

long=$(printf 'L%.0s' $(seq 230)).mp4
# The worker of the clip with a control character in its name is killed.
cat >"$tmp/killing-cli" <<EOS
#!/usr/bin/env bash
case "\$*" in *"ctrl"?"char.mp4"*) [[ "\$*" == *--list* ]] || kill -KILL \$\$ ;; esac
exec "$KOLVEX_CLI" "\$@"
EOS
chmod +x "$tmp/killing-cli"

# The batch of one engine in $tmp/ENGINE; prints the folder.
make_batch() {
  local b=$tmp/$1 take
  take="$b/take 100%x"
  mkdir -p "$b/day1" "$b/day2" "$take"
  cp "$tmp/one.mp4" "$b/day1/C0001.MP4"
  cp "$tmp/one.mp4" "$b/day2/C0001.MP4"
  for f in IMG_0001.mp4 IMG_0001.mov "$long" $'ctrl\x01char.mp4' $'a\xff.mp4'; do cp "$tmp/one.mp4" "$take/$f"; done
  head -c 4096 /dev/urandom >"$take/"$'a\xfe.mp4'
  echo "$b"
}

# The checks after the first run of ENGINE over its batch, whose output
# (summary included) is in the file TEXT.
expect_first() {  # ENGINE TEXT
  local b=$tmp/$1 text=$2 out="$tmp/$1/graded_100%u"
  local take="$b/take 100%x"
  cat "$text"
  check "$1: the missing path is named" grep -q "no such file or folder: .*gone" "$text"
  check "$1: every clip is done once, the control character's failed, the broken one failed" \
    grep -qx "8 clip(s): 6 converted, 0 skipped, 2 failed, 0 not yet done" "$text"
  check "$1: the killed worker's clip failed with how it ended" \
    grep -qF "failed: $(printf %q "$take/"$'ctrl\x01char.mp4'): kolvex-color-cli ended with exit code 137" "$text"
  check "$1: the broken name that is not UTF-8 failed" grep -qF "failed: $(printf %q "$take/"$'a\xfe.mp4'):" "$text"
  check "$1: the converted name that is not UTF-8 did not" [ "$(grep -c '^failed: ' "$text")" -eq 2 ]
  local want=(C0001_color.mov C0001_color_2.mov IMG_0001_color.mov IMG_0001_color_2.mov "${long%.mp4}_color.mov"
              $'a\xff_color.mov') f
  for f in "${want[@]}"; do check "$1: output $(printf %q "$f")" test -s "$out/$f"; done
  check "$1: no other output" [ "$(find "$out" -maxdepth 1 -name '*_color*' | wc -l)" -eq 6 ]
  check "$1: no part or temporary result file left" [ -z "$(find "$b" -name '*.part' -o -name '*.kolvex-part')" ]
}

# The second run: the clip whose worker was killed converts, nothing else.
expect_second() {  # ENGINE TEXT
  local out="$tmp/$1/graded_100%u"
  cat "$2"
  check "$1: the second run converts the two clips left" grep -Eq "(converting|submitting) 2 clip" "$2"
  check "$1: then only the broken clip is not converted" \
    grep -qx "8 clip(s): 7 converted, 0 skipped, 1 failed, 0 not yet done" "$2"
  check "$1: one more output, the killed clip's" [ "$(find "$out" -maxdepth 1 -name '*_color*' | wc -l)" -eq 7 ]
  check "$1: it has its own name" test -s "$out/"$'ctrl\x01char_color.mov'
}

b=$(make_batch parallel)
rc=0
KOLVEX_CLI=$tmp/killing-cli timeout 200 "$FARM" parallel -j 2 --output-dir "$b/graded_100%u" \
  "$b/day1" "$b/day2" "$b/take 100%x" "$b/gone" >"$tmp/p1.txt" 2>&1 || rc=$?
check "parallel: exit 1 (got $rc)" [ "$rc" -eq 1 ]
check "parallel: all eight clips go" grep -q "converting 8 clip(s)" "$tmp/p1.txt"
expect_first parallel "$tmp/p1.txt"
timeout 200 "$FARM" parallel -j 2 --output-dir "$b/graded_100%u" "$b/day1" "$b/day2" "$b/take 100%x" \
  >"$tmp/p2.txt" 2>&1 || true
expect_second parallel "$tmp/p2.txt"

b=$(make_batch slurm)
rc=0
KOLVEX_CLI=$tmp/killing-cli timeout 200 "$FARM" slurm --wait --max-running 2 --cpus-per-task 1 \
  --output-dir "$b/graded_100%u" "$b/day1" "$b/day2" "$b/take 100%x" "$b/gone" >"$tmp/s1.txt" 2>&1 || rc=$?
check "slurm: exit 1 (got $rc)" [ "$rc" -eq 1 ]
check "slurm: all eight clips go" grep -q "submitting 8 clip(s)" "$tmp/s1.txt"
expect_first slurm "$tmp/s1.txt"
check "slurm: each task's log is where the '%' in the folder's name says" \
  [ "$(ls "$b/graded_100%u/.kolvex-farm/" | grep -c '^slurm-[0-9]*_[0-7]\.log$')" -eq 8 ]
timeout 200 "$FARM" slurm --wait --output-dir "$b/graded_100%u" "$b/day1" "$b/day2" "$b/take 100%x" \
  >"$tmp/s2.txt" 2>&1 || true
expect_second slurm "$tmp/s2.txt"
echo PASS
