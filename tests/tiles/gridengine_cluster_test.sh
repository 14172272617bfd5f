#!/bin/bash
# Starts a one-node Grid Engine of its own (sge_qmaster and sge_execd from Debian's
# packages, with a cell, spool directories and ports of their own under a temporary
# directory; this host as admin, submit and execution host; one queue of 2 slots) and runs
# the Grid Engine recipe (examples/cluster/submit-tiles-sge.sh, which submits
# render-tiles.sge as array jobs and a stitch job held until they end), comparing every
# stitched image with a full render: a plain run; a re-submit with nothing pending; a
# re-plan with a failed tile, told by status and re-submitted alone, whose old picture
# never passes for the new result; a task deleted mid-render, reported as killed.
#
#   tests/tiles/gridengine_cluster_test.sh BUILD_DIR
#
# Needs root (sge_execd starts jobs as their user) and scripts/install-deps gridengine.
# The system's own cell (/var/lib/gridengine) is neither read nor touched. Every wait is
# bounded; only the daemons started here are stopped, by their PIDs.
set -euo pipefail

build_dir="$(cd "${1:?usage: gridengine_cluster_test.sh BUILD_DIR}" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
sge_bin=/usr/lib/gridengine

cluster_test="grid engine cluster test"
source "$(dirname "$0")/cluster_common.sh"
[ "$(id -u)" -eq 0 ] || fail "needs root to run sge_execd"
for tool in sge_qmaster sge_execd qsub qstat qconf qhost; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps gridengine"
done

work="$(mktemp -d /tmp/tavelorn-sge-XXXXXX)"
pids=()
stop_daemons() {
  if [ "${status:-1}" -ne 0 ] && [ ${#pids[@]} -gt 0 ]; then
    { qstat -f -explain aAcE; qstat -j '*'; } >&2 2>/dev/null || true
  fi
  # Jobs still queued or running (after a failure) are deleted, and given a few seconds to
  # end, so that no render outlives the cell.
  if [ ${#pids[@]} -gt 0 ] && qdel -u root >/dev/null 2>&1; then
    for _ in $(seq 50); do [ -z "$(qstat 2>/dev/null)" ] && break; sleep 0.2; done
  fi
  stop_pids 100 "${pids[@]}"
  if [ "${status:-1}" -ne 0 ] && [ -d "$work" ]; then
    # The daemons' logs, the jobs' logs (in the plans' directories) and the daemons' messages.
    find "$work" -maxdepth 3 \( -name '*.log' -o -name messages \) -exec tail -n 20 {} + >&2 ||
      true
  fi
  rm -rf "$work"
}
trap 'status=$?; stop_daemons; exit $status' EXIT

# --- a cell of our own: every client and daemon below finds it through these ---
export SGE_ROOT="$work/root" SGE_CELL=tavelorn-test
export SGE_QMASTER_PORT=$((19000 + RANDOM % 2000))
export SGE_EXECD_PORT=$((SGE_QMASTER_PORT + 1))
common="$SGE_ROOT/$SGE_CELL/common"
mkdir -p "$common" "$work/qmaster" "$work/execd"
host="$("$sge_bin/gethostname" -name)"
cat >"$common/bootstrap" <<CONF
admin_user              none
default_domain          none
ignore_fqdn             true
spooling_method         classic
spooling_lib            libspoolc
spooling_params         $common;$work/qmaster
binary_path             /usr/sbin
qmaster_spool_dir       $work/qmaster
security_mode           none
listener_threads        2
worker_threads          2
scheduler_threads       1
jvm_threads             0
CONF
echo "$host" >"$common/act_qmaster"
# Grid Engine refuses a client whose address resolves to a name other than the one it
# gives (here /etc/hosts maps the host to 127.0.0.1, which resolves back to
# "localhost"): the cell's alias file names both as one host, and /etc/hosts stays.
address="$(getent ahostsv4 "$host" | awk 'NR == 1 { print $1 }')"
reverse="$("$sge_bin/gethostbyaddr" -name "$address")"
if [ "$reverse" != "$host" ]; then echo "$host $reverse" >"$common/host_aliases"; fi

"$sge_bin/spoolinit" classic libspoolc "$common;$work/qmaster" init
# The packaged defaults, but root may run jobs (min_uid 0), the spool is ours, and a job's
# shell is no login shell, which would take PATH from the node's profile: the jobs get
# the submitter's PATH (qsub -v PATH), with the build's tools on it.
sed -e "s#^execd_spool_dir .*#execd_spool_dir $work/execd#" \
  -e 's/^min_uid .*/min_uid 0/' -e 's/^min_gid .*/min_gid 0/' \
  -e 's/^login_shells .*/login_shells none/' \
  /usr/share/gridengine/default-configuration >"$work/configuration"
"$sge_bin/spooldefaults" configuration "$work/configuration"
"$sge_bin/spooldefaults" complexes /usr/share/gridengine/util/resources/centry
"$sge_bin/spooldefaults" usersets /usr/share/gridengine/util/resources/usersets
"$sge_bin/spooldefaults" managers root

# SGE_ND keeps each daemon in the foreground, so $! is its PID.
SGE_ND=1 sge_qmaster </dev/null >"$work/qmaster.out.log" 2>&1 &
pids+=($!)
wait_for 60 "sge_qmaster answering" qconf -sh
qconf -as "$host" >>"$work/setup.log" 2>&1  # the master host is an admin host already
# Scheduling every second instead of every 15 keeps the test short.
qconf -ssconf | sed 's/^schedule_interval .*/schedule_interval 0:0:1/' >"$work/scheduler"
qconf -Msconf "$work/scheduler" >>"$work/setup.log" 2>&1
SGE_ND=1 sge_execd </dev/null >"$work/execd.out.log" 2>&1 &
pids+=($!)
wait_for 60 "sge_execd reporting" bash -c "qhost -h '$host' | grep -q '^$host .* lx-amd64'"

# One queue of 2 slots on this host, with no load threshold: a busy shared machine
# must not put it in alarm state. qdel ends a job with SIGTERM, which the task wrapper
# passes on and records, instead of SIGKILL. Every attribute is given (qconf -Aq wants
# them all).
cat >"$work/queue" <<QUEUE
qname                 tiles
hostlist              $host
seq_no                0
load_thresholds       NONE
suspend_thresholds    NONE
nsuspend              1
suspend_interval      00:05:00
priority              0
min_cpu_interval      00:05:00
processors            UNDEFINED
qtype                 BATCH INTERACTIVE
ckpt_list             NONE
pe_list               NONE
rerun                 FALSE
slots                 2
tmpdir                /tmp
shell                 /bin/sh
prolog                NONE
epilog                NONE
shell_start_mode      posix_compliant
starter_method        NONE
suspend_method        NONE
resume_method         NONE
terminate_method      SIGTERM
notify                00:00:60
owner_list            NONE
user_lists            NONE
xuser_lists           NONE
subordinate_list      NONE
complex_values        NONE
projects              NONE
xprojects             NONE
calendar              NONE
initial_state         default
s_rt                  INFINITY
h_rt                  INFINITY
s_cpu                 INFINITY
h_cpu                 INFINITY
s_fsize               INFINITY
h_fsize               INFINITY
s_data                INFINITY
h_data                INFINITY
s_stack               INFINITY
h_stack               INFINITY
s_core                INFINITY
h_core                INFINITY
s_rss                 INFINITY
h_rss                 INFINITY
s_vmem                INFINITY
h_vmem                INFINITY
QUEUE
qconf -Aq "$work/queue" >>"$work/setup.log" 2>&1
# A queue instance with no state flag (alarm, unknown, disabled) takes jobs.
wait_for 60 "the queue opening" bash -c \
  "qstat -f -q tiles | awk '\$1 == \"tiles@$host\" && \$3 == \"0/0/2\" && NF == 5 { ok = 1 } END { exit !ok }'"
echo "grid engine cluster test (${SECONDS} s): one-node cell up on $host, port $SGE_QMASTER_PORT"

# --- the recipe ---
export PATH="$build_dir:$PATH"
write_test_scene
tiles="$work/plan with spaces"  # quoted through qsub and the stitch command
manifest="$tiles/manifest.json"
submit="$source_dir/examples/cluster/submit-tiles-sge.sh"
# qsub options after the output go to every job: our PATH and a run time limit.
options=(-v PATH -l h_rt=0:5:0)

# Waits, bounded, until the job has left Grid Engine (ended, failed or deleted).
wait_for_job() {
  wait_for 120 "job $1 ending" bash -c "! qstat -j $1"
}
# Counts the job logs in the plan's directory whose names match a pattern.
count_logs() { find "$tiles" -maxdepth 1 -name "$1" | wc -l; }

tavelorn-tiles plan "$work/scene.cfg" --tiles 3x2 --output-dir "$tiles" \
  --renderer tavelorn-raytracer >/dev/null
stitch="$("$submit" "$manifest" "$work/tiled.ppm" "${options[@]}")"
[[ "$stitch" =~ ^[0-9]+$ ]] || fail "the recipe printed '$stitch', not a job id"
wait_for_stitched "$manifest"
tavelorn-tiles status "$manifest" >/dev/null || fail "tiles not done after the array"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "stitched image differs from the full render"
for task in 1 2 3 4 5 6; do
  ls "$tiles"/sge-*."$task".log >/dev/null || fail "no log of task $task in the plan's directory"
done
grep -q "^wrote $work/tiled.ppm: 41x31 PPM image from 6 tiles\$" "$tiles/stitch-$stitch.log" ||
  fail "the stitch job's log: $(cat "$tiles/stitch-$stitch.log")"
echo "grid engine cluster test (${SECONDS} s): array and held stitch job give the full render"

# --- nothing pending: only a new stitch job, and it runs ---
rm "$work/tiled.ppm"
logs_before="$(count_logs 'sge-*.log')"
"$submit" "$manifest" "$work/tiled.ppm" "${options[@]}" >/dev/null
wait_for_stitched "$manifest"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "stitch alone gave another image"
[ "$(count_logs 'sge-*.log')" -eq "$logs_before" ] || fail "tiles rendered again"
echo "grid engine cluster test (${SECONDS} s): with nothing pending the recipe stitches again"

# --- a re-plan of an edited scene with a failed tile: told, re-run alone, never stale ---
echo 'sphere = { x = 4 radius = 0.5 }' >>"$work/scene.cfg"
tavelorn-raytracer "$work/scene.cfg" -o "$work/full.ppm" 2>/dev/null
tavelorn-tiles plan "$work/scene.cfg" --tiles 3x2 --output-dir "$tiles" --overwrite \
  --renderer tavelorn-raytracer >/dev/null
tile4="$(sed -n 's/.*"output": "\(tile-4\.[^"]*\)".*/\1/p' "$manifest")"
mkdir "$tiles/$tile4"  # the renderer cannot write its image there
stitch="$("$submit" "$manifest" "$work/tiled.ppm" "${options[@]}")"
wait_for_job "$stitch"  # released once the tasks ended, and refused
grep -q "^tavelorn-tiles: tile 4 (x 13..27, y 15..31): " "$tiles/stitch-$stitch.log" ||
  fail "the refused stitch did not name tile 4: $(cat "$tiles/stitch-$stitch.log")"
[ -e "$work/tiled.ppm" ] || fail "the old picture is gone"
tavelorn-tiles status "$manifest" >"$work/status.txt" && fail "status said all done"
grep -qx 'tile 4 (x 13..27, y 15..31): failed: Is a directory (os error 21)' "$work/status.txt" ||
  fail "status did not tell the failed tile: $(cat "$work/status.txt")"
grep -q '; not stitched$' "$work/status.txt" || fail "the old picture passed for this plan's"
pending="$(tavelorn-tiles status "$manifest" --pending)" && fail "status said all done"
[ "$pending" = "4" ] || fail "status --pending said '$pending', expected 4"
rmdir "$tiles/$tile4"
task5_logs="$(count_logs 'sge-*.5.log')"
logs_before="$(count_logs 'sge-*.log')"
stitch="$("$submit" "$manifest" "$work/tiled.ppm" "${options[@]}")"
# Until the re-run task starts, tile 4's record still says failed, and watch --stitched
# gives up on a plan whose tiles left have all failed: wait for the jobs first.
wait_for_job "$stitch"
wait_for_stitched "$manifest"
cmp "$work/tiled.ppm" "$work/full.ppm" || fail "re-run stitched image differs"
if [ "$(count_logs 'sge-*.5.log')" -ne $((task5_logs + 1)) ] ||
  [ "$(count_logs 'sge-*.log')" -ne $((logs_before + 1)) ]; then
  fail "the re-submit ran other tasks than task 5 (tile 4) alone"
fi
echo "grid engine cluster test (${SECONDS} s): a failed tile was told, re-run alone and stitched; no stale result"

# --- a task deleted mid-render is killed, not rendering ---
slow="$work/slow"
printf 'camera = { width = 12000 height = 12000 }\nsphere = { x = 5 radius = 1 }\n' \
  >"$work/slow.cfg"
tavelorn-tiles plan "$work/slow.cfg" --tiles 1x1 --output-dir "$slow" --threads 1 >/dev/null
stitch="$("$submit" "$slow/manifest.json" "$work/slow.ppm" "${options[@]}")"
wait_for 60 "the slow tile rendering" \
  bash -c "tavelorn-tiles status '$slow/manifest.json' | grep -q 'rendering [0-9]'"
qdel tavelorn-tiles >/dev/null
wait_for 15 "the deleted tile reported as killed" \
  bash -c "tavelorn-tiles status '$slow/manifest.json' | grep -qx 'tile 0 (x 0..12000, y 0..12000): killed by signal 15'"
echo "grid engine cluster test (${SECONDS} s): a deleted task is reported as killed by signal 15"
wait_for_job "$stitch"  # released once the task ended, and refused
[ ! -e "$work/slow.ppm" ] || fail "a deleted tile was stitched"

# --- the job script's own usage ---
usage="$(bash "$source_dir/examples/cluster/render-tiles.sge" "$manifest" 2>&1)" &&
  fail "the script ran outside an array"
[[ "$usage" == usage:* ]] || fail "no usage line outside an array: $usage"
usage="$(SGE_TASK_ID=undefined bash "$source_dir/examples/cluster/render-tiles.sge" \
  "$manifest" 2>&1)" && fail "the script ran in a job that is not an array"
[[ "$usage" == usage:* ]] || fail "no usage line in a job that is not an array: $usage"
echo "grid engine cluster test (${SECONDS} s): passed"
