#!/bin/bash
# Renders the tiles of a plan as a Slurm array: array task K of T runs the task wrapper
# `tavelorn-tiles render MANIFEST --task-index-from-env --tasks T`, which takes K from
# SLURM_ARRAY_TASK_ID, renders every T-th tile of the plan (or of a tile list) starting at
# tile K, and records beside each tile how its render ended. So any number of tiles fits within MaxArraySize (1001 by default): 100 tasks
# render 4,096 tiles as well as 6. Plan into a directory every node sees, then submit
# from that directory so that the logs go there too:
#
#   tavelorn-tiles plan /shared/scene.cfg --tiles 64x64 --output-dir /shared/tiles \
#       --renderer tavelorn-raytracer > /dev/null
#   sbatch --array=0-99 -c 2 --chdir=/shared/tiles \
#       examples/cluster/render-tiles.sbatch /shared/tiles/manifest.json
#
# examples/cluster/submit-tiles.sh does this for the tiles not done yet, and submits the
# stitch job after them. An optional second argument names a file of tile ranges (as
# `tavelorn-tiles status M --pending` prints them) to render instead of every tile.
#
# -c sets the CPUs of each task and so the renderer's worker count; ask for no more than a
# node has, or the tasks pend forever. tavelorn-tiles and tavelorn-raytracer must be on
# the PATH of every node.
#SBATCH --job-name=tavelorn-tiles
#SBATCH --output=slurm-%A_%a.log
#SBATCH --open-mode=append
set -euo pipefail

usage="usage: sbatch --array=0-N -c CPUS --chdir=DIR render-tiles.sbatch DIR/manifest.json [TILE-LIST]"
# The wrapper counts the array's tasks from 0, as SLURM_ARRAY_TASK_ID does from --array=0-N.
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ] ||
   [ "${SLURM_ARRAY_TASK_MIN:-0}" != 0 ]; then
  echo "$usage" >&2
  exit 2
fi
tasks=$((${SLURM_ARRAY_TASK_MAX:-$SLURM_ARRAY_TASK_ID} + 1))
only=()
if [ $# -eq 2 ]; then only=(--only-file "$2"); fi
# One render worker per CPU Slurm gave the task, unless the plan fixed --threads.
export TAVELORN_RAYTRACER_THREADS="${SLURM_CPUS_PER_TASK:-1}"
# The wrapper starts the renderer itself (no shell), passes scancel's and the time
# limit's signals on to it, records how it ended, runs a tile that failed transiently
# again (--retries), and exits 75 when such a failure stands (RequeueExit=75 in
# slurm.conf requeues the task) or 2 when a tile failed for good.
exec tavelorn-tiles render "$1" --task-index-from-env --tasks "$tasks" "${only[@]}"
