#!/bin/bash
# Renders one tile per Slurm array task: task N runs the renderer command of tile N of a
# plan. Plan into a directory every node sees, then submit one task per tile (COLS x ROWS
# tasks, numbered from 0) from that directory, so that the logs go there too:
#
#   tavelorn-tiles plan /shared/scene.cfg --tiles 8x8 --output-dir /shared/tiles \
#       --renderer tavelorn-raytracer > /dev/null
#   sbatch --array=0-63 -c 4 --chdir=/shared/tiles \
#       examples/cluster/render-tiles.sbatch /shared/tiles/manifest.json
#
# -c sets the CPUs of each task and so the renderer's worker count; ask for no more than a
# node has, or the tasks pend forever. tavelorn-tiles and tavelorn-raytracer must be on
# the PATH of every node.
#SBATCH --job-name=tavelorn-tiles
#SBATCH --output=slurm-%A_%a.log
set -euo pipefail

usage="usage: sbatch --array=0-N -c CPUS --chdir=DIR render-tiles.sbatch DIR/manifest.json"
if [ $# -ne 1 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "$usage" >&2
  exit 2
fi
manifest="$1"

commands="$(tavelorn-tiles commands "$manifest")"
line="$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" <<<"$commands")"
if [ -z "$line" ]; then
  echo "no tile $SLURM_ARRAY_TASK_ID in $manifest" >&2
  exit 2
fi
# One render worker per CPU Slurm gave the task, unless the plan fixed --threads.
export TAVELORN_RAYTRACER_THREADS="${SLURM_CPUS_PER_TASK:-1}"
# The line holds shell-quoted paths: let the shell split it as it was printed.
eval "$line"
