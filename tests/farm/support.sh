# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the farm tests: a temporary folder removed at the end, tiny clips,
# checks, and a one-node Slurm cluster of the test's own.
# Needs KOLVEX_CLI (the command-line program) and FARM (scripts/farm).
set -euo pipefail
: "${KOLVEX_CLI:?}" "${FARM:?}"
export KOLVEX_CLI

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kolvex-farm.XXXXXX")
pids=()         # daemons to stop at the end, by PID (the last started first)
on_exit=()      # further clean-up commands, run first
cleanup() {
  local rc=$? c p i
  for c in "${on_exit[@]}"; do eval "$c" || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }
check() {  # check DESCRIPTION COMMAND…
  local what=$1; shift
  "$@" || fail "$what"
}

# Waits up to SECONDS for COMMAND… to succeed.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# Five tiny clips (one with a space and one with a quote in its name) and a
# broken one in FOLDER.
make_clips() {
  local dir=$1 i
  mkdir -p "$dir"
  local names=("clip 1.mp4" "clip2.mp4" "it's 3.mov" "clip4.mp4" "clip5.m4v")
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=160x90:rate=10:duration=1" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$dir/.one.mp4"
  for i in "${names[@]}"; do cp "$dir/.one.mp4" "$dir/$i"; done
  rm "$dir/.one.mp4"
  head -c 4096 /dev/urandom >"$dir/broken.mp4"
}

# The outcome a run over make_clips's folder must come to, as farm status says it.
expect_status() {  # FOLDER [farm status arguments…]
  local dir=$1; shift
  local text rc=0
  text=$("$FARM" status "$@" "$dir") || rc=$?
  echo "$text"
  check "farm status exits 1 while a clip failed (got $rc)" [ "$rc" -eq 1 ]
  check "status counts" grep -qx "6 clip(s): 5 converted, 0 skipped, 1 failed, 0 not yet done" <<<"$text"
  check "the failed clip is named with its error" grep -q "^failed: $dir/broken.mp4: ." <<<"$text"
}

# The JSON results of a run, without what depends on where it ran: for each
# clip its file name, status and output's file name, and whether it has an error.
expect_results() {  # RESULTS_FOLDER
  local got want
  got=$(cat "$1"/*.json | jq -r '[(.path | split("/") | last), .status,
    ((.output // "") | split("/") | last), (if .error then "error" else "" end)] | @tsv' | sort)
  want=$(printf '%s\t%s\t%s\t%s\n' \
    "broken.mp4" failed "" error \
    "clip 1.mp4" converted "clip 1_color.mov" "" \
    "clip2.mp4" converted "clip2_color.mov" "" \
    "clip4.mp4" converted "clip4_color.mov" "" \
    "clip5.m4v" converted "clip5_color.mov" "" \
    "it's 3.mov" converted "it's 3_color.mov" "" | sort)
  [ "$got" = "$want" ] || { printf 'results:\n%s\nwanted:\n%s\n' "$got" "$want" >&2; fail "JSON results"; }
}

expect_outputs() {  # OUTPUT_FOLDER
  local dir=$1 f
  for f in "clip 1_color.mov" "clip2_color.mov" "it's 3_color.mov" "clip4_color.mov" "clip5_color.mov"; do
    check "output $f" test -s "$dir/$f"
    check "$f is an HEVC movie" [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$dir/$f")" = hevc ]
  done
  check "no other output" [ "$(find "$dir" -maxdepth 1 -name '*_color*' | wc -l)" -eq 5 ]
  check "no part file left" [ -z "$(find "$dir" -name '*.kolvex-part')" ]
}

# A one-node Slurm cluster in $tmp/slurm as root: munged with its own key and
# socket, slurmctld and slurmd on ports of their own; every state, spool, log
# and PID file in the folder. Exports SLURM_CONF. Fails with the daemons' logs
# when they cannot start.
start_slurm() {
  local s=$tmp/slurm port
  mkdir -p "$s/state" "$s/spool"
  dd if=/dev/urandom of="$s/munge.key" bs=1024 count=1 status=none
  chmod 600 "$s/munge.key"
  slurm_logs() {
    local f
    for f in "$s"/*.log "$s"/*.out; do [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }; done >&2
  }
  munged --force --key-file="$s/munge.key" --socket="$s/munge.sock" --pid-file="$s/munged.pid" \
    --log-file="$s/munged.log" --seed-file="$s/munge.seed" ||
    { slurm_logs; fail "munged could not start"; }
  wait_for 10 test -s "$s/munged.pid" || { slurm_logs; fail "munged wrote no PID file"; }
  pids+=("$(cat "$s/munged.pid")")
  # Two free ports next to each other.
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 30000))
    if ! (: </dev/tcp/127.0.0.1/$port) 2>/dev/null && ! (: </dev/tcp/127.0.0.1/$((port + 1))) 2>/dev/null; then break; fi
  done
  cat >"$s/slurm.conf" <<EOF
ClusterName=kolvextest
SlurmctldHost=localhost(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$s/munge.sock
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/slurmctld.pid
SlurmdPidFile=$s/slurmd.pid
SlurmctldLogFile=$s/slurmctld.log
SlurmdLogFile=$s/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=10 State=UP
EOF
  export SLURM_CONF=$s/slurm.conf
  slurmctld -D -f "$SLURM_CONF" >"$s/slurmctld.out" 2>&1 &
  pids+=($!)
  slurmd -D -f "$SLURM_CONF" -N localhost >"$s/slurmd.out" 2>&1 &
  pids+=($!)
  # Jobs still queued or running at the end are cancelled before the daemons stop.
  on_exit+=('timeout 10 scancel --quiet --user=root; wait_for 10 test -z "$(squeue -h 2>/dev/null)"')
  wait_for 30 bash -c '[ "$(sinfo -h -o %T 2>/dev/null)" = idle ]' || { slurm_logs; fail "the Slurm node did not become idle"; }
}
