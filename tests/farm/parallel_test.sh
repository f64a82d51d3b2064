#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# farm parallel on this machine (-j 2, no SSH) over the same six clips as the
# Slurm test, into an output folder: the same outputs and JSON results, the
# summary's exit code, and a second run that converts only what is not done.
. "$(dirname "$0")/support.sh"

clips=$tmp/clips out=$tmp/out
make_clips "$clips"

rc=0
timeout 120 "$FARM" parallel -j 2 --output-dir "$out" "$clips" >"$tmp/first.txt" 2>&1 || rc=$?
cat "$tmp/first.txt"
check "farm parallel exits 1 while a clip failed (got $rc)" [ "$rc" -eq 1 ]
check "it converts all six clips" grep -q "converting 6 clip(s)" "$tmp/first.txt"
check "it ends with the summary" grep -qx "6 clip(s): 5 converted, 0 skipped, 1 failed, 0 not yet done" "$tmp/first.txt"
expect_outputs "$out"
check "nothing written beside the sources" [ -z "$(find "$clips" -name '*_color*' -o -name .kolvex-farm)" ]
expect_results "$out/.kolvex-farm"
expect_status "$clips" --output-dir "$out"

before=$(stat -c '%i %Y' "$out"/*_color.mov | sha1sum)
timeout 120 "$FARM" parallel -j 2 --output-dir "$out" "$clips" >"$tmp/second.txt" 2>&1 || true
check "the second run converts only the failed clip" grep -q "converting 1 clip(s)" "$tmp/second.txt"
check "the converted outputs are untouched" [ "$(stat -c '%i %Y' "$out"/*_color.mov | sha1sum)" = "$before" ]
expect_results "$out/.kolvex-farm"

# Once the broken clip is gone from the folder, everything is done: exit 0.
rm "$clips/broken.mp4"
check "status exits 0 when every clip is converted" "$FARM" status --output-dir "$out" "$clips"

# A worker killed on the way (a node out of memory) leaves no JSON line of its
# own: its result says how it ended, and the clip counts as failed.
rm "$out/it's 3_color.mov"
cat >"$tmp/killed-cli" <<EOS
#!/usr/bin/env bash
case "\$*" in *"it's 3.mov"*) [[ "\$*" == *--list* ]] || kill -KILL \$\$ ;; esac
exec "$KOLVEX_CLI" "\$@"
EOS
chmod +x "$tmp/killed-cli"
text=$(KOLVEX_CLI=$tmp/killed-cli "$FARM" parallel -j 2 --output-dir "$out" "$clips" 2>&1) || true
echo "$text"
check "the killed worker's clip failed with how it ended" \
  grep -qx "failed: $clips/it's 3.mov: kolvex-color-cli ended with exit code 137 (signal 9) without a result; see [0-9a-f]\{16\}.log" <<<"$text"

# Without -j and KOLVEX_THREADS, farm picks the workers from the cores and the
# memory and gives each its share of the CPUs, which reaches the worker.
rm "$out/clip2_color.mov"
cat >"$tmp/env-cli" <<EOS
#!/usr/bin/env bash
[[ "\$*" == *--list* ]] || echo "\${KOLVEX_THREADS:-unset}" >>"$tmp/threads"
exec "$KOLVEX_CLI" "\$@"
EOS
chmod +x "$tmp/env-cli"
text=$(env -u KOLVEX_THREADS KOLVEX_CLI=$tmp/env-cli "$FARM" parallel --output-dir "$out" "$clips" 2>&1) || true
echo "$text"
jobs=$(sed -n 's/.*GNU parallel, \([0-9]*\) at a time per machine, \([0-9]*\) thread(s) each$/\1 \2/p' <<<"$text")
check "it says how many workers of how many threads" [ -n "$jobs" ]
read -r j t <<<"$jobs"
check "the workers' threads fit the CPUs" [ "$j" -ge 1 ] && [ $((j * t)) -le "$(nproc)" ]
check "each worker was given its threads" [ "$(sort -u "$tmp/threads")" = "$t" ]

# --help answers on stdout.
help=$("$FARM" --help 2>"$tmp/help.err")
check "--help prints the usage on stdout" grep -q "^Usage:" <<<"$help"
check "--help prints nothing on stderr" [ ! -s "$tmp/help.err" ]
echo "PASS"
