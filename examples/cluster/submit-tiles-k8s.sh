#!/bin/bash
# Renders a scene in tiles on Kubernetes, step by step, each step waited for and checked
# before the next; the first failure stops it with a non-zero status and applies nothing
# after it:
#   1. the shared volume (render-tiles-pvc.yaml), waited for until bound;
#   2. the scene as the ConfigMap tavelorn-scene (at most 1 MiB);
#   3. the Jobs of an earlier run deleted, their pods gone;
#   4. the plan Job (plan-tiles-job.yaml): the scene copied onto the volume and planned
#      there with --overwrite; its log's "tiles: N" gives the tile count;
#   5. the Indexed Job (render-tiles-job.yaml) with completions N, waited for until complete;
#   6. the stitch Job (stitch-tiles-job.yaml), which writes /render/OUTPUT on the volume.
# Running it again renders the scene again from the start.
#
#   STORAGE_CLASS=CLASS examples/cluster/submit-tiles-k8s.sh SCENE.cfg COLSxROWS OUTPUT
#
# OUTPUT is a file name on the volume (full.ppm, full.png). The settings, from the
# environment: STORAGE_CLASS (required: a class with ReadWriteMany volumes), STORAGE_SIZE
# (10Gi), IMAGE (one with tavelorn-tiles and tavelorn-raytracer on its PATH), PARALLELISM
# (at most this many tiles at once, 16), and the longest waits in seconds: BIND_TIMEOUT
# (300), PLAN_TIMEOUT (600), RENDER_TIMEOUT (86400), STITCH_TIMEOUT (600); POLL_SECONDS
# (10) between two looks. kubectl talks to its current context and namespace.
# shellcheck disable=SC2015 # "A && B || refuse": refuse exits, and A && B is the check.
set -euo pipefail

me="submit-tiles-k8s.sh"
usage="usage: STORAGE_CLASS=CLASS $me SCENE.cfg COLSxROWS OUTPUT"
fail() { echo "$me: $*" >&2; exit 1; }
refuse() { echo "$me: $*" >&2; echo "$usage" >&2; exit 2; }

[ $# -eq 3 ] || refuse "expected 3 arguments, got $#"
scene="$1" grid="$2" output="$3"
storage_class="${STORAGE_CLASS:-}"
storage_size="${STORAGE_SIZE:-10Gi}"
image="${IMAGE:-registry.example.com/tavelorn-raytracer:latest}"
max_parallelism="${PARALLELISM:-16}"
poll="${POLL_SECONDS:-10}"
manifest_dir="$(cd "$(dirname "$0")" && pwd)"

# The values go into YAML as they are, so each is held to characters that need no quoting.
[ -n "$storage_class" ] || refuse "STORAGE_CLASS is not set"
[[ "$storage_class" =~ ^[a-z0-9]([-a-z0-9.]*[a-z0-9])?$ ]] ||
  refuse "STORAGE_CLASS is not a Kubernetes name: $storage_class"
[[ "$storage_size" =~ ^[0-9]+(Ki|Mi|Gi|Ti|Pi|k|M|G|T|P)?$ ]] ||
  refuse "STORAGE_SIZE is not a quantity like 10Gi: $storage_size"
[[ "$image" =~ ^[][A-Za-z0-9._/:@-]+$ ]] || refuse "IMAGE is not an image reference: $image"
[[ "$grid" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || refuse "the grid is not COLSxROWS: $grid"
[[ "$output" =~ ^[A-Za-z0-9._-]+$ && "$output" != .* ]] ||
  refuse "OUTPUT is not a plain file name (letters, digits, . _ -): $output"
[[ "$max_parallelism" =~ ^[1-9][0-9]*$ ]] || refuse "PARALLELISM is not a count: $max_parallelism"
for timeout in BIND_TIMEOUT PLAN_TIMEOUT RENDER_TIMEOUT STITCH_TIMEOUT; do
  [[ "${!timeout:-1}" =~ ^[1-9][0-9]*$ ]] || refuse "$timeout is not a number of seconds"
done
[ -f "$scene" ] && [ -r "$scene" ] || refuse "cannot read the scene: $scene"
# A ConfigMap holds at most 1 MiB, its keys included.
[ "$(stat -c %s "$scene")" -le 1000000 ] ||
  fail "the scene is larger than a ConfigMap holds (1 MiB): $scene"

# Prints a manifest with each exact ${NAME} given as NAME VALUE replaced by its value, and
# refuses one that still holds a ${ afterwards.
fill_in() {
  local file="$manifest_dir/$1" text
  text="$(<"$file")"
  shift
  while [ $# -ge 2 ]; do
    text="${text//"\${$1}"/"$2"}"
    shift 2
  done
  # shellcheck disable=SC2016 # a literal ${
  [[ "$text" != *'${'* ]] || fail "a placeholder is left unfilled in $file"
  printf '%s\n' "$text"
}

# Waits until a Job has the condition Complete; Failed, a kubectl error or the timeout
# (seconds) fail.
wait_for_job() {
  local job="$1" timeout="$2" state deadline=$((SECONDS + $2))
  while :; do
    state="$(kubectl get "job/$job" -o \
      jsonpath='{range .status.conditions[?(@.status=="True")]}{.type} {end}')" ||
      fail "cannot read the state of job/$job"
    case " $state " in
      *" Complete "*) return 0 ;;
      *" Failed "*) fail "job/$job failed: kubectl describe job/$job; kubectl logs job/$job" ;;
    esac
    [ "$SECONDS" -le "$deadline" ] || fail "job/$job did not complete within $timeout s"
    sleep "$poll"
  done
}

echo "$me: volume claim tavelorn-render (storage class $storage_class)"
fill_in render-tiles-pvc.yaml STORAGE_CLASS "$storage_class" STORAGE_SIZE "$storage_size" |
  kubectl apply -f -
deadline=$((SECONDS + ${BIND_TIMEOUT:-300}))
while :; do
  phase="$(kubectl get pvc/tavelorn-render -o jsonpath='{.status.phase}')" ||
    fail "cannot read the state of pvc/tavelorn-render"
  [ "$phase" != Bound ] || break
  [ "$SECONDS" -le "$deadline" ] ||
    fail "pvc/tavelorn-render is $phase, not Bound, after ${BIND_TIMEOUT:-300} s: kubectl describe pvc/tavelorn-render"
  sleep "$poll"
done

echo "$me: scene $scene as configmap tavelorn-scene"
kubectl create configmap tavelorn-scene --from-file=scene.cfg="$scene" --dry-run=client \
  -o yaml | kubectl apply -f -

# Deleting the Jobs of an earlier run, and waiting for their pods to be gone, makes the
# script runnable again: an applied Job that is unchanged runs nothing, its old Complete
# condition would end a wait at once, and no old pod still renders while the plan is redone.
for job in tavelorn-tiles-stitch tavelorn-tiles tavelorn-tiles-plan; do
  kubectl delete job "$job" --ignore-not-found --cascade=foreground --wait --timeout=300s
done

echo "$me: plan $grid"
fill_in plan-tiles-job.yaml IMAGE "$image" GRID "$grid" | kubectl apply -f -
wait_for_job tavelorn-tiles-plan "${PLAN_TIMEOUT:-600}"
log="$(kubectl logs job/tavelorn-tiles-plan -c plan)" || fail "cannot read the plan's log"
counts="$(grep -E '^tiles: [1-9][0-9]*$' <<<"$log" || true)"
[ -n "$counts" ] && [ "$(wc -l <<<"$counts")" -eq 1 ] ||
  fail "the plan's log holds no single tile count: $log"
tiles="${counts#tiles: }"

parallelism=$((tiles < max_parallelism ? tiles : max_parallelism))
echo "$me: render $tiles tiles, $parallelism at once"
fill_in render-tiles-job.yaml IMAGE "$image" TILES "$tiles" PARALLELISM "$parallelism" |
  kubectl apply -f -
wait_for_job tavelorn-tiles "${RENDER_TIMEOUT:-86400}"

echo "$me: stitch /render/$output"
fill_in stitch-tiles-job.yaml IMAGE "$image" OUTPUT "$output" | kubectl apply -f -
wait_for_job tavelorn-tiles-stitch "${STITCH_TIMEOUT:-600}"
echo "$me: done: /render/$output on the volume claimed by tavelorn-render"
