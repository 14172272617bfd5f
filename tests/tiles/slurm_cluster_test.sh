#!/bin/bash
# Starts a one-node Slurm cluster of its own (munged, slurmctld, slurmd, all under a
# temporary directory, on ports of their own), runs the README's Slurm recipe with
# examples/cluster/render-tiles.sbatch on a small scene, and compares the stitched image
# with a full render. Then it makes one tile fail, finds it with `status --pending`,
# submits just that task again with a new stitch job, and compares again.
#
#   tests/tiles/slurm_cluster_test.sh BUILD_DIR
#
# Needs root (slurmd runs jobs as their user) and scripts/install-deps cluster. Every wait
# is bounded; only the daemons started here are stopped, by their PIDs.
set -euo pipefail

build_dir="$(cd "${1:?usage: slurm_cluster_test.sh BUILD_DIR}" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
sbatch_script="$source_dir/examples/cluster/render-tiles.sbatch"

fail() { echo "slurm cluster test: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root to run slurmd"
for tool in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps cluster"
done

work="$(mktemp -d /tmp/tavelorn-slurm-XXXXXX)"
pids=()
stop_daemons() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "${status:-1}" -ne 0 ] && [ -d "$work" ]; then
    tail -n 20 "$work"/*.log 2>/dev/null >&2 || true
  fi
  rm -rf "$work"
}
trap 'status=$?; stop_daemons; exit $status' EXIT

# Polls a command until it succeeds, at most the given seconds.
wait_for() {
  local seconds="$1" what="$2"
  shift 2
  for _ in $(seq $((seconds * 5))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "$what did not happen within $seconds s"
}

# --- munge with a private key and socket ---
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"
mkdir -m 700 "$work/munge"
munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge/munge.sock" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" \
  --seed-file="$work/munge/munged.seed" 2>"$work/munged.out.log" &
pids+=($!)
wait_for 10 "munged start" test -S "$work/munge/munge.sock"

# --- slurm.conf for this machine as one node ---
host="$(hostname -s)"
node_line="$(slurmd -C | head -n 1)"
ports_base=$((17000 + RANDOM % 2000))
mkdir -p "$work/state" "$work/spool"
cat >"$work/slurm.conf" <<CONF
ClusterName=tavelorn-test
SlurmctldHost=$host
SlurmUser=root
SlurmctldPort=$ports_base
SlurmdPort=$((ports_base + 1))
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
SchedulerParameters=defer_batch=0
$node_line State=UNKNOWN
PartitionName=tiles Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >"$work/slurmd.out.log" 2>&1 &
pids+=($!)
wait_for 60 "the node becoming idle" bash -c 'sinfo -h -o %t | grep -qx idle'

# --- the README's recipe ---
export PATH="$build_dir:$PATH"
cat >"$work/scene.cfg" <<'SCENE'
camera = { width = 41 height = 31 }
sphere = { x = 5 radius = 1 r = 230 g = 60 b = 60 }
sphere = { x = 6 y = 1.5 z = 0.5 radius = 0.7 reflection = 0.6 }
plane = { z = -1 }
point = { x = -2 z = 4 intensity = 300 }
SCENE
tavelorn-raytracer "$work/scene.cfg" -o "$work/full.ppm" 2>/dev/null
tiles="$work/tiles"
manifest="$tiles/manifest.json"

# Waits, bounded, until the job has left the queue (done, failed or cancelled).
wait_for_job() {
  wait_for 120 "job $1 leaving the queue" bash -c "[ -z \"\$(squeue -h -j $1 2>/dev/null)\" ]"
}

submit_tiles() {  # ARRAY -> array job id
  sbatch --parsable --array="$1" -c 1 --chdir="$tiles" "$sbatch_script" "$manifest"
}
submit_stitch() {  # ARRAY_JOB -> stitch job id
  sbatch --parsable --dependency=afterok:"$1" --kill-on-invalid-dep=yes --chdir="$tiles" \
    --wrap "tavelorn-tiles stitch $manifest -o $work/tiled.ppm"
}

tavelorn-tiles plan "$work/scene.cfg" --tiles 3x2 --output-dir "$tiles" \
  --renderer tavelorn-raytracer >/dev/null
job="$(submit_tiles 0-5)"
stitch="$(submit_stitch "$job")"
wait_for_job "$job"
wait_for_job "$stitch"
tavelorn-tiles status "$manifest" || fail "tiles not done after the array"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "stitched image differs from the full render"
ls "$tiles"/slurm-"${job}"_*.log >/dev/null || fail "no task logs in the plan's directory"
echo "slurm cluster test: array and stitch job give the full render"

# --- a failing task, found and submitted again ---
rm "$work/tiled.ppm"
tavelorn-tiles plan "$work/scene.cfg" --tiles 3x2 --output-dir "$tiles" --overwrite \
  --renderer tavelorn-raytracer >/dev/null
tile4="$(sed -n 's/.*"output": "\(tile-4\.[^"]*\)".*/\1/p' "$manifest")"
mkdir "$tiles/$tile4"  # the renderer cannot write its image there
job="$(submit_tiles 0-5)"
stitch="$(submit_stitch "$job")"
wait_for_job "$job"
wait_for_job "$stitch"  # cancelled: its dependency can never be satisfied
[ ! -e "$work/tiled.ppm" ] || fail "stitch ran although a tile failed"
pending="$(tavelorn-tiles status "$manifest" --pending)" && fail "status said all done"
[ "$pending" = "4" ] || fail "status --pending said '$pending', expected 4"

rmdir "$tiles/$tile4"
job="$(submit_tiles "$(tavelorn-tiles status "$manifest" --pending)")"
stitch="$(submit_stitch "$job")"
wait_for_job "$job"
wait_for_job "$stitch"
tavelorn-tiles status "$manifest" || fail "tiles not done after the re-run"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "re-run stitched image differs"
echo "slurm cluster test: the failed tile was found, re-run and stitched"

# --- the script's own usage ---
usage="$(bash "$sbatch_script" "$manifest" 2>&1)" && fail "the script ran without an array"
[[ "$usage" == usage:* ]] || fail "no usage line without an array: $usage"
echo "slurm cluster test: passed"
