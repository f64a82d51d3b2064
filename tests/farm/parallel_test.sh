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
# The summary hashes the sources' paths in one go, not with a sha1sum each.
mkdir "$tmp/counting"
printf '#!/bin/sh\necho >>"%s/sha1sum.calls"\nexec %s "$@"\n' "$tmp" "$(command -v sha1sum)" >"$tmp/counting/sha1sum"
chmod +x "$tmp/counting/sha1sum"
PATH=$tmp/counting:$PATH expect_status "$clips" --output-dir "$out"
check "fewer sha1sum runs than sources" [ "$(cat "$tmp/sha1sum.calls" 2>/dev/null | wc -l)" -lt 6 ]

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

# --format reaches every worker. A run with another format leaves the clips
# done as they are (the same names) and says so, and makes the new ones in
# it; a name the program does not know is refused before anything runs.
codec() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$1"; }
made=$tmp/made
mkdir "$made"
cp "$clips/clip2.mp4" "$clips/clip4.mp4" "$made/"
timeout 120 "$FARM" parallel -j 2 --format ProRes --output-dir "$made/out" "$made" >"$tmp/prores.txt" 2>&1 ||
  { cat "$tmp/prores.txt"; fail "farm parallel --format ProRes"; }
for f in clip2 clip4; do check "$f is ProRes" [ "$(codec "$made/out/${f}_color.mov")" = prores ]; done
check "the results name the format" [ "$(jq -r .format "$made"/out/.kolvex-farm/*.json | sort -u)" = prores ]
cp "$clips/clip5.m4v" "$made/"
text=$(timeout 120 "$FARM" parallel -j 2 --format h264 --output-dir "$made/out" "$made" 2>&1) || fail "farm parallel --format h264: $text"
echo "$text"
check "it says which clips stay as they were" \
  grep -q "^farm: 2 clip(s) already done in another format are left as they are" <<<"$text"
check "only the new clip is converted" grep -q "converting 1 clip(s)" <<<"$text"
for f in clip2 clip4; do check "$f stays ProRes" [ "$(codec "$made/out/${f}_color.mov")" = prores ]; done
check "the new clip is H.264" [ "$(codec "$made/out/clip5_color.mov")" = h264 ]
rc=0
"$FARM" parallel --format vp9 --output-dir "$made/out" "$made" >"$tmp/vp9.txt" 2>&1 || rc=$?
check "an unknown format is bad usage (got $rc)" [ "$rc" -eq 2 ]
check "the program names the formats" grep -q 'unknown format "vp9"' "$tmp/vp9.txt"

# --help answers on stdout.
help=$("$FARM" --help 2>"$tmp/help.err")
check "--help prints the usage on stdout" grep -q "^Usage:" <<<"$help"
check "--help prints nothing on stderr" [ ! -s "$tmp/help.err" ]
check "--help says what another --format does to the clips done" grep -q "run with another --format" <<<"$help"
echo "PASS"
