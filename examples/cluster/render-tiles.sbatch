#!/bin/bash
# Renders one tile per Slurm array task: task N runs line N+1 of the commands file that
# `tavelorn-tiles plan` printed. Plan into a directory every node sees, then submit one
# task per tile (COLS x ROWS tasks, numbered from 0):
#
#   tavelorn-tiles plan /shared/scene.cfg --tiles 8x8 --output-dir /shared/tiles \
#       --renderer tavelorn-raytracer > /shared/commands.txt
#   sbatch --array=0-63 examples/cluster/render-tiles.sbatch /shared/commands.txt
#
#SBATCH --job-name=tavelorn-tiles
#SBATCH --cpus-per-task=8
#SBATCH --output=tavelorn-tile-%a.log
set -euo pipefail

commands_file="${1:?usage: sbatch --array=0-N render-tiles.sbatch COMMANDS_FILE}"
line="$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" "$commands_file")"
if [ -z "$line" ]; then
  echo "no command for array task $SLURM_ARRAY_TASK_ID in $commands_file" >&2
  exit 2
fi
# One render worker per CPU Slurm gave the task, unless the plan fixed --threads.
export TAVELORN_RAYTRACER_THREADS="${SLURM_CPUS_PER_TASK:-1}"
# The line holds shell-quoted paths: let the shell split it as it was printed.
eval "$line"
