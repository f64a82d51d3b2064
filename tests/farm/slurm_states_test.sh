#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What farm status says of tasks that Slurm itself ends or holds: one task at
# a time over three clips, the first outliving its time limit, the third
# cancelled while it runs. Status shows them queued and running while they
# are, then failed with Slurm's reason, and leaves no unfinished result file.
. "$(dirname "$0")/support.sh"

start_slurm
clips=$tmp/clips
mkdir -p "$clips"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=160x90:rate=10:duration=1" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$clips/b-quick.mp4"
cp "$clips/b-quick.mp4" "$clips/a-slow.mp4"
cp "$clips/b-quick.mp4" "$clips/c-slow.mp4"
# The slow clips' conversions never end by themselves.
cat >"$tmp/slow-cli" <<EOS
#!/usr/bin/env bash
case "\$*" in *-slow.mp4*) [[ "\$*" == *--list* ]] || exec sleep 600 ;; esac
exec "$KOLVEX_CLI" "\$@"
EOS
chmod +x "$tmp/slow-cli"

KOLVEX_CLI=$tmp/slow-cli "$FARM" slurm --max-running 1 --cpus-per-task 1 "$clips" -- --time=1 | tee "$tmp/submit.txt"
id=$(sed -n 's/^farm: submitted job \([0-9]*\)$/\1/p' "$tmp/submit.txt")
check "the job's ID is said" [ -n "$id" ]
check "the first task runs" wait_for 30 bash -c "squeue -h -r -j $id -o '%i %T' | grep -qx '${id}_0 RUNNING'"
rc=0
text=$("$FARM" status "$clips") || rc=$?
echo "$text"
check "status exits 1 while tasks are not done (got $rc)" [ "$rc" -eq 1 ]
check "queued and running are counted" \
  grep -qx "3 clip(s): 0 converted, 0 skipped, 0 failed, 3 not yet done (2 queued, 1 running)" <<<"$text"
check "the running task is named" grep -qx "running: $clips/a-slow.mp4 (job ${id}_0)" <<<"$text"
check "the queued tasks are named" grep -qx "queued: $clips/c-slow.mp4 (job ${id}_2)" <<<"$text"

# Slurm ends the first task at its time limit (a minute, checked every half
# minute or so); the third is cancelled once it runs.
check "the third task runs" wait_for 200 bash -c "squeue -h -r -j $id -o '%i %T' | grep -qx '${id}_2 RUNNING'"
scancel "${id}_2"
check "the job ends" wait_for 60 bash -c "[ -z \"\$(squeue -h -j $id)\" ]"
text=$("$FARM" status "$clips") || true
echo "$text"
check "one converted, two failed" grep -qx "3 clip(s): 1 converted, 0 skipped, 2 failed, 0 not yet done" <<<"$text"
check "the time limit is the reason" \
  grep -qx "failed: $clips/a-slow.mp4: Slurm ended the task (job ${id}_0): time limit" <<<"$text"
check "cancelled is the reason" \
  grep -qx "failed: $clips/c-slow.mp4: Slurm ended the task (job ${id}_2): cancelled" <<<"$text"
check "no unfinished result file is left" [ -z "$(find "$clips" -name '*.part')" ]
check "a result file for each clip" [ "$(ls "$clips"/.kolvex-farm/*.json | wc -l)" -eq 3 ]

# Slurm's verdict is kept: a controller that no longer knows the job (here:
# none answers at all) changes nothing.
mkdir "$tmp/gone"
for t in squeue sacct; do printf '#!/bin/sh\nexit 1\n' >"$tmp/gone/$t"; chmod +x "$tmp/gone/$t"; done
text=$(PATH=$tmp/gone:$PATH "$FARM" status "$clips") || true
check "the reasons outlive the job" grep -qx "failed: $clips/a-slow.mp4: Slurm ended the task (job ${id}_0): time limit" <<<"$text"
echo "PASS"
