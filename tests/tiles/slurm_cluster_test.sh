#!/bin/bash
# Starts a one-node Slurm cluster of its own (munged, slurmctld, slurmd, all under a
# temporary directory, on ports of their own; MaxArraySize left at its default of 1001)
# and runs the Slurm recipe (examples/cluster/submit-tiles.sh, which submits
# render-tiles.sbatch and a stitch job) on small scenes, comparing every stitched image
# with a full render: a plain run; a failed tile, told by status and re-submitted; a
# re-submit with nothing pending; a re-plan, whose old picture never passes for the new
# result; a task cancelled mid-render, reported as killed within seconds; and a
# 1,200-tile plan, pending as a whole and re-submitted in chunks.
#
#   tests/tiles/slurm_cluster_test.sh BUILD_DIR
#
# Needs root (slurmd runs jobs as their user) and scripts/install-deps cluster. Every wait
# is bounded; only the daemons started here are stopped, by their PIDs.
set -euo pipefail

build_dir="$(cd "${1:?usage: slurm_cluster_test.sh BUILD_DIR}" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
sbatch_script="$source_dir/examples/cluster/render-tiles.sbatch"

cluster_test="slurm cluster test"
source "$(dirname "$0")/cluster_common.sh"
[ "$(id -u)" -eq 0 ] || fail "needs root to run slurmd"
for tool in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps cluster"
done

work="$(mktemp -d /tmp/tavelorn-slurm-XXXXXX)"
pids=()
stop_daemons() {
  stop_pids 50 "${pids[@]}"
  if [ "${status:-1}" -ne 0 ] && [ -d "$work" ]; then
    tail -n 20 "$work"/*.log 2>/dev/null >&2 || true
  fi
  rm -rf "$work"
}
trap 'status=$?; stop_daemons; exit $status' EXIT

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
SchedulerParameters=defer_batch=0,sched_interval=2,bf_interval=1
$node_line State=UNKNOWN
PartitionName=tiles Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >"$work/slurmd.out.log" 2>&1 &
pids+=($!)
wait_for 60 "the node becoming idle" bash -c 'sinfo -h -o %t | grep -qx idle'

# --- the recipe ---
export PATH="$build_dir:$PATH"
write_test_scene
tiles="$work/tiles"
manifest="$tiles/manifest.json"
submit="$source_dir/examples/cluster/submit-tiles.sh"

# Waits, bounded, until the job has left the queue (done, failed or cancelled).
wait_for_job() {
  wait_for 120 "job $1 leaving the queue" bash -c "[ -z \"\$(squeue -h -j $1 2>/dev/null)\" ]"
}

tavelorn-tiles plan "$work/scene.cfg" --tiles 3x2 --output-dir "$tiles" \
  --renderer tavelorn-raytracer >/dev/null
stitch="$("$submit" "$manifest" "$work/tiled.ppm" -c 1)"
wait_for_stitched "$manifest"
tavelorn-tiles status "$manifest" >/dev/null || fail "tiles not done after the array"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "stitched image differs from the full render"
ls "$tiles"/slurm-*_*.log >/dev/null || fail "no task logs in the plan's directory"
echo "slurm cluster test (${SECONDS} s): array and stitch job give the full render"

# --- nothing pending: only a new stitch job, and it runs ---
rm "$work/tiled.ppm"
"$submit" "$manifest" "$work/tiled.ppm" -c 1 >/dev/null
wait_for_stitched "$manifest"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "stitch alone gave another image"
echo "slurm cluster test (${SECONDS} s): with nothing pending the recipe stitches again"

# --- a re-plan of an edited scene: the old picture is never this plan's result ---
cp "$work/scene.cfg" "$work/scene-a.cfg"
echo 'sphere = { x = 4 radius = 0.5 }' >>"$work/scene.cfg"
tavelorn-raytracer "$work/scene.cfg" -o "$work/full.ppm" 2>/dev/null
tavelorn-tiles plan "$work/scene.cfg" --tiles 3x2 --output-dir "$tiles" --overwrite \
  --renderer tavelorn-raytracer >/dev/null
tile4="$(sed -n 's/.*"output": "\(tile-4\.[^"]*\)".*/\1/p' "$manifest")"
mkdir "$tiles/$tile4"  # the renderer cannot write its image there
stitch="$("$submit" "$manifest" "$work/tiled.ppm" -c 1)"
wait_for_job "$stitch"  # cancelled: its dependency can never be satisfied
[ -e "$work/tiled.ppm" ] || fail "the old picture is gone"
tavelorn-tiles status "$manifest" >"$work/status.txt" && fail "status said all done"
grep -qx 'tile 4 (x 13..27, y 15..31): failed: Is a directory (os error 21)' "$work/status.txt" ||
  fail "status did not tell the failed tile: $(cat "$work/status.txt")"
grep -q '; not stitched$' "$work/status.txt" || fail "the old picture passed for this plan's"
timeout 10 tavelorn-tiles watch "$manifest" --stitched --once >/dev/null &&
  fail "watch --stitched took the old picture"
pending="$(tavelorn-tiles status "$manifest" --pending)" && fail "status said all done"
[ "$pending" = "4" ] || fail "status --pending said '$pending', expected 4"
rmdir "$tiles/$tile4"
stitch="$("$submit" "$manifest" "$work/tiled.ppm" -c 1)"
# Until the re-run task starts, tile 4's record still says failed, and watch --stitched
# gives up on a plan whose tiles left have all failed: wait for the jobs first.
wait_for_job "$stitch"
wait_for_stitched "$manifest"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "re-run stitched image differs"
echo "slurm cluster test (${SECONDS} s): a failed tile was told, re-run and stitched; no stale result"

# --- a task cancelled mid-render is killed, not rendering ---
slow="$work/slow"
printf 'camera = { width = 12000 height = 12000 }\nsphere = { x = 5 radius = 1 }\n' \
  >"$work/slow.cfg"
tavelorn-tiles plan "$work/slow.cfg" --tiles 1x1 --output-dir "$slow" --threads 1 >/dev/null
"$submit" "$slow/manifest.json" "$work/slow.ppm" -c 1 >/dev/null
wait_for 60 "the slow tile rendering" \
  bash -c "tavelorn-tiles status '$slow/manifest.json' | grep -q 'rendering [0-9]'"
scancel --name=tavelorn-tiles
wait_for 10 "the cancelled tile reported as killed" \
  bash -c "tavelorn-tiles status '$slow/manifest.json' | grep -qx 'tile 0 (x 0..12000, y 0..12000): killed by signal 15'"
echo "slurm cluster test (${SECONDS} s): a cancelled task is reported as killed by signal 15"
scancel --name=tavelorn-stitch
for job in $(squeue -h -o %A); do wait_for_job "$job"; done

# --- 1,200 tiles under the default MaxArraySize, then re-submitted in chunks ---
printf 'camera = { width = 40 height = 30 }\nsphere = { x = 5 radius = 1 }\n' >"$work/many.cfg"
tavelorn-raytracer "$work/many.cfg" -o "$work/many-full.ppm" 2>/dev/null
many="$work/many"
tavelorn-tiles plan "$work/many.cfg" --tiles 40x30 --output-dir "$many" >/dev/null
pending="$(tavelorn-tiles status "$many/manifest.json" --pending)" && fail "1,200 tiles done"
[ "$pending" = "0-1199" ] || fail "1,200 pending tiles are '$pending', expected 0-1199"
# Tasks of many tiles each keep the array short; the array stays "0-N" whatever is pending.
MAX_TASKS=40 "$submit" "$many/manifest.json" "$work/many.ppm" -c 1 >/dev/null
wait_for_stitched "$many/manifest.json"
cmp "$work/many.ppm" "$work/many-full.ppm" || fail "1,200 tiles stitched differ"
# Every third tile lost: over 1,000 scattered pending tiles go back as one short submit.
# Tile names are padded to the digits of the last index (tile-0007.…).
for i in $(seq 0 3 1199) $(seq 1 3 1199); do rm -f "$many"/tile-"$(printf %04d "$i")".*.ppm; done
rm "$work/many.ppm"
pending="$(tavelorn-tiles status "$many/manifest.json" --pending)" && fail "tiles not missed"
[ "${#pending}" -gt 1000 ] || fail "expected a long pending list, got '$pending'"
MAX_TASKS=40 "$submit" "$many/manifest.json" "$work/many.ppm" -c 1 >/dev/null
wait_for_stitched "$many/manifest.json"
cmp "$work/many.ppm" "$work/many-full.ppm" || fail "re-submitted tiles stitched differ"
echo "slurm cluster test (${SECONDS} s): 1,200 tiles rendered and re-submitted under MaxArraySize 1001"

# --- the script's own usage ---
usage="$(bash "$source_dir/examples/cluster/render-tiles.sbatch" "$manifest" 2>&1)" &&
  fail "the script ran without an array"
[[ "$usage" == usage:* ]] || fail "no usage line without an array: $usage"
echo "slurm cluster test (${SECONDS} s): passed"
