#!/bin/bash
# Submits the tiles of a plan that are not done yet, in at most MAX_TASKS array tasks, and
# a stitch job that runs once they all succeeded; with nothing pending, only the stitch
# job. Prints the stitch job's id. Wait for the result with
#   tavelorn-tiles watch DIR/manifest.json --stitched
# which ends only once this plan's stitched image exists.
#
#   examples/cluster/submit-tiles.sh DIR/manifest.json OUTPUT.ppm [sbatch options, e.g. -c 2]
#
# MAX_TASKS (default 1000) stays below Slurm's default MaxArraySize of 1001; the array spec
# is always the short "0-N", however many tiles are pending.
#
# The render tasks are kept off the hosts on which two or more tiles failed transiently
# (out of memory or disk, an I/O error, the renderer missing), as `tavelorn-tiles status`
# names them, with sbatch --exclude; EXCLUDE_FAILING_HOSTS=0 keeps every host.
set -euo pipefail

usage="usage: submit-tiles.sh DIR/manifest.json OUTPUT [sbatch options]"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
manifest="$(realpath "$1")"
output="$(realpath -m "$2")"
shift 2
script_dir="$(cd "$(dirname "$0")" && pwd)"
plan_dir="$(dirname "$manifest")"
max_tasks="${MAX_TASKS:-1000}"

# status exits 1 when tiles are not done, 2 when it cannot tell.
status=0
pending="$(tavelorn-tiles status "$manifest" --pending)" || status=$?
[ "$status" -le 1 ] || exit 2

exclude=()
if [ "${EXCLUDE_FAILING_HOSTS:-1}" != 0 ]; then
  status=0
  failing="$(tavelorn-tiles status "$manifest" --failing-hosts)" || status=$?
  [ "$status" -le 1 ] || exit 2
  if [ -n "$failing" ]; then
    echo "submit-tiles.sh: excluding hosts where tiles failed transiently: $failing" >&2
    exclude=(--exclude="$failing")
  fi
fi

dependency=()
if [ -n "$pending" ]; then
  list="$plan_dir/pending-$(date +%Y%m%dT%H%M%S)-$$.txt"
  printf '%s\n' "$pending" >"$list"
  count="$(tr ',' '\n' <"$list" | awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }')"
  tasks=$((count < max_tasks ? count : max_tasks))
  job="$(sbatch --parsable --array="0-$((tasks - 1))" --chdir="$plan_dir" "${exclude[@]}" "$@" \
    "$script_dir/render-tiles.sbatch" "$manifest" "$list")"
  dependency=(--dependency="afterok:${job%%;*}" --kill-on-invalid-dep=yes)
fi
sbatch --parsable "${dependency[@]}" --chdir="$plan_dir" --job-name=tavelorn-stitch \
  --output=stitch-%j.log \
  --wrap "tavelorn-tiles stitch $(printf '%q' "$manifest") -o $(printf '%q' "$output")"
