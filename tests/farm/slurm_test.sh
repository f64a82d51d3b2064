#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# farm slurm on a one-node cluster of the test's own: a folder of six clips,
# one broken; farm status then says 5 converted and 1 failed with its error,
# and a second farm slurm submits only the failed one.
. "$(dirname "$0")/support.sh"

start_slurm
clips=$tmp/clips
make_clips "$clips"

# Two tasks at a time on the two CPUs; --wait returns when the array has ended
# (its exit code is not 0, as one task failed).
timeout 120 "$FARM" slurm --max-running 2 --cpus-per-task 1 "$clips" -- --wait | tee "$tmp/first.txt" || true
check "the first run submits all six clips" grep -q "submitting 6 clip(s)" "$tmp/first.txt"
check "one sbatch array of six tasks, two at a time" grep -q -- "--array=0-5%2" "$tmp/first.txt"
check "one job: every task's log has the same array job id" \
  [ "$(ls "$clips"/.kolvex-farm/slurm-*.log | sed 's/.*slurm-\([0-9]*\)_[0-9]*\.log/\1/' | sort -u | wc -l)" -eq 1 ]
expect_outputs "$clips"
check "a results file for each clip" [ "$(ls "$clips"/.kolvex-farm/*.json | wc -l)" -eq 6 ]
check "each task's own log" [ "$(ls "$clips"/.kolvex-farm/slurm-*.log | wc -l)" -eq 6 ]
expect_status "$clips"
expect_results "$clips/.kolvex-farm"

# Again: only the failed clip is still to do; the outputs made are left alone.
before=$(stat -c '%i %Y' "$clips"/*_color.mov | sha1sum)
timeout 120 "$FARM" slurm --max-running 2 "$clips" -- --wait | tee "$tmp/second.txt" || true
check "the second run submits only the failed clip" grep -q "submitting 1 clip(s)" "$tmp/second.txt"
manifest=$(ls -t "$clips"/.kolvex-farm/manifest-* | head -n 1)
check "its manifest holds only the broken file" [ "$(tr '\0' '\n' <"$manifest")" = "$clips/broken.mp4" ]
check "the converted outputs are untouched" [ "$(stat -c '%i %Y' "$clips"/*_color.mov | sha1sum)" = "$before" ]
expect_status "$clips"

# A batch larger than one job array may hold is refused before anything is
# submitted (this cluster's scontrol stands in for one whose MaxArraySize is 3).
mkdir "$tmp/small"
printf '#!/bin/sh\necho "MaxArraySize            = 3"\n' >"$tmp/small/scontrol"
chmod +x "$tmp/small/scontrol"
rm "$clips"/*_color.mov
rc=0
PATH=$tmp/small:$PATH "$FARM" slurm "$clips" 2>"$tmp/refused.txt" || rc=$?
check "refused with exit code 2 (got $rc)" [ "$rc" -eq 2 ]
check "says why" grep -q "6 clips are more than one job array may hold here (MaxArraySize = 3)" "$tmp/refused.txt"
check "nothing submitted" [ -z "$(squeue -h)" ] && [ "$(ls "$clips"/.kolvex-farm/manifest-* | wc -l)" -eq 2 ]

# A cluster that does not answer is said so, and nothing is submitted.
printf '#!/bin/sh\necho "slurm_load_ctl_conf error: Unable to contact slurm controller" >&2\nexit 1\n' >"$tmp/small/scontrol"
rc=0
PATH=$tmp/small:$PATH "$FARM" slurm "$clips" 2>"$tmp/down.txt" || rc=$?
check "a silent controller ends farm slurm with exit code 2 (got $rc)" [ "$rc" -eq 2 ]
check "with Slurm's own words" grep -q "cannot ask Slurm.*Unable to contact slurm controller" "$tmp/down.txt"
# --format reaches every task of the array. Submitted again with another
# format, only the clip not done goes, and farm says the others stay as made.
timeout 120 "$FARM" slurm --max-running 2 --cpus-per-task 1 --format h264 "$clips" -- --wait | tee "$tmp/h264.txt" || true
check "all six clips submitted" grep -q "submitting 6 clip(s)" "$tmp/h264.txt"
for f in "clip 1" clip2 "it's 3" clip4 clip5; do
  check "$f is H.264" [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$clips/${f}_color.mov")" = h264 ]
done
check "the results name the format" \
  [ "$(jq -r 'select(.status == "converted") | .format' "$clips"/.kolvex-farm/*.json | sort -u)" = h264 ]
timeout 120 "$FARM" slurm --format prores "$clips" -- --wait >"$tmp/prores.txt" 2>&1 || true
cat "$tmp/prores.txt"
check "only the failed clip is submitted" grep -q "submitting 1 clip(s)" "$tmp/prores.txt"
check "the clips done in H.264 stay so, and farm says it" \
  grep -q "^farm: 5 clip(s) already done in another format are left as they are" "$tmp/prores.txt"
echo "PASS"
