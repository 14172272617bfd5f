#!/bin/bash
# Submits the tiles of a plan that are not done yet to Grid Engine, and a stitch job held
# (`-hold_jid`) until their tasks have ended; with nothing pending, only the stitch job.
# Prints the stitch job's id. Wait for the result with
#   tavelorn-tiles watch DIR/manifest.json --stitched
# which ends only once this plan's stitched image exists.
#
#   examples/cluster/submit-tiles-sge.sh DIR/manifest.json OUTPUT.ppm [qsub options, e.g. -l h_rt=1:0:0]
#
# `qsub -t` takes one range of task numbers, so every range of pending tiles (as
# `tavelorn-tiles status --pending` prints them: 4,7,9-11) is an array job of its own:
# tiles 9-11 are tasks 10-12 of render-tiles.sge. The qsub options go to every job.
set -euo pipefail

usage="usage: submit-tiles-sge.sh DIR/manifest.json OUTPUT [qsub options]"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
manifest="$(realpath "$1")"
output="$(realpath -m "$2")"
shift 2
script_dir="$(cd "$(dirname "$0")" && pwd)"
plan_dir="$(dirname "$manifest")"

# status exits 1 when tiles are not done, 2 when it cannot tell.
status=0
pending="$(tavelorn-tiles status "$manifest" --pending)" || status=$?
[ "$status" -le 1 ] || exit 2

jobs=()
IFS=, read -ra ranges <<<"$pending"
for range in "${ranges[@]}"; do
  first="${range%-*}"
  last="${range#*-}"
  # -terse prints "JOB.FIRST-LAST:STEP" for an array job.
  job="$(qsub -terse -t "$((first + 1))-$((last + 1))" -wd "$plan_dir" "$@" \
    "$script_dir/render-tiles.sge" "$manifest")"
  jobs+=("${job%%.*}")
done
# A job named here that has already ended holds nothing back. The stitch refuses, and
# says which tiles are not done, when a task failed.
hold=()
if [ ${#jobs[@]} -gt 0 ]; then hold=(-hold_jid "$(IFS=,; echo "${jobs[*]}")"); fi
# shellcheck disable=SC2016 # $JOB_ID in -o is Grid Engine's to expand.
qsub -terse "${hold[@]}" -wd "$plan_dir" -N tavelorn-stitch -o 'stitch-$JOB_ID.log' -j y \
  "$@" -S /bin/bash -b y \
  "tavelorn-tiles stitch $(printf '%q' "$manifest") -o $(printf '%q' "$output")"
