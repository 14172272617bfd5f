#!/bin/bash
# Walks the Kubernetes recipe (examples/cluster/submit-tiles-k8s.sh) through, as written,
# against a stand-in kubectl (tests/tiles/k8s/kubectl) that records what is applied:
# a first run applies the claim, the scene, the plan Job, the Indexed Job with completions
# set to the plan's count, and the stitch Job, in that order; a re-run deletes the earlier
# Jobs before planning again; a failure at each step stops the script with a non-zero
# status and nothing applied after it. Every applied document is checked against the
# Job, PersistentVolumeClaim and ConfigMap schemas (tests/tiles/k8s/check_manifests.py).
# Given the build directory, it also runs the applied pods' commands with the programs
# built there, and compares the stitched image with a full render.
#
#   tests/tiles/k8s_recipe_test.sh [BUILD_DIR]
# shellcheck disable=SC2015 # "A && B || fail": fail only records, and A && B is the check.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
# Where tavelorn-tiles and tavelorn-raytracer are built, to run the pods' commands.
build_dir="${1:+$(cd "$1" && pwd)}"
submit="$source_dir/examples/cluster/submit-tiles-k8s.sh"
# Debian's Python, where python3-yaml and python3-jsonschema are installed.
python=/usr/bin/python3
check="$source_dir/tests/tiles/k8s/check_manifests.py"

work="$(mktemp -d /tmp/tavelorn-k8s-XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "k8s recipe test: FAILED: $*" >&2; failures=$((failures + 1)); }

mkdir "$work/bin"
ln -s "$source_dir/tests/tiles/k8s/kubectl" "$work/bin/kubectl"
printf '%s\n' 'camera = { width = 41 height = 31 }' 'sphere = { x = 5 radius = 1 r = 230 }' \
  'plane = { z = -1 }' 'point = { x = -2 z = 4 intensity = 300 }' >"$work/scene.cfg"
export PATH="$work/bin:$PATH" STORAGE_CLASS=nfs-client POLL_SECONDS=0.05
export BIND_TIMEOUT=1 PLAN_TIMEOUT=1 RENDER_TIMEOUT=1 STITCH_TIMEOUT=1

# Runs the script against a cluster state (a directory, kept between runs); sets $status.
run() {
  local cluster="$1"
  shift
  mkdir -p "$cluster"
  : >"$cluster/calls.log"
  rm -f "$cluster"/applied*
  status=0
  KUBE_STATE="$cluster" timeout 30 "$submit" "$@" >"$cluster/out" 2>&1 || status=$?
}
applied() { paste -sd' ' "$1/applied.log" 2>/dev/null || true; }
# The first applied document of a kind/name.
document() { echo "$1/applied-$(grep -nxm1 "$2" "$1/applied.log" | cut -d: -f1).yaml"; }
field() { "$python" -c 'import sys, yaml
value = yaml.safe_load(open(sys.argv[1]))
for key in sys.argv[2:]: value = value[int(key) if key.isdigit() else key]
print(value)' "$@"; }

all_steps="PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene"
all_steps+=" Job/tavelorn-tiles-plan Job/tavelorn-tiles Job/tavelorn-tiles-stitch"

# --- a first run on an empty cluster, then a re-run over what it left ---
cluster="$work/cluster"
KUBE_PLAN_TILES=6 run "$cluster" "$work/scene.cfg" 3x2 full.ppm
[ "$status" -eq 0 ] || fail "first run exited $status: $(cat "$cluster/out")"
[ "$(applied "$cluster")" = "$all_steps" ] ||
  fail "first run applied: $(applied "$cluster")"
"$python" "$check" "$cluster"/applied-*.yaml >"$work/check.out" ||
  fail "first run applied documents that the schemas refuse: $(cat "$work/check.out")"
render="$(document "$cluster" Job/tavelorn-tiles)"
[ "$(field "$render" spec completions)" = 6 ] || fail "completions is not the plan's count 6"
[ "$(field "$render" spec parallelism)" = 6 ] || fail "parallelism is not min(6, 16)"
# The wrapper's statuses meet the pod failure policy: the first rule that matches acts.
policy() { "$python" -c 'import sys, yaml
rules = yaml.safe_load(open(sys.argv[1]))["spec"]["podFailurePolicy"]["rules"]
for code in map(int, sys.argv[2:]):
    codes = [r for r in rules if "onExitCodes" in r and
             (code in r["onExitCodes"]["values"]) == (r["onExitCodes"]["operator"] == "In")]
    print(code, codes[0]["action"] if codes else "Count")' "$@"; }
[ "$(policy "$render" 2 75 | tr '\n' ' ')" = "2 FailIndex 75 Count " ] ||
  fail "exit 2 does not fail the index or exit 75 is not retried: $(policy "$render" 2 75)"
pvc="$(document "$cluster" PersistentVolumeClaim/tavelorn-render)"
[ "$(field "$pvc" spec storageClassName)" = nfs-client ] || fail "the storage class is not set"
[ "$(field "$pvc" spec accessModes 0)" = ReadWriteMany ] || fail "the claim is not ReadWriteMany"
plan="$(document "$cluster" Job/tavelorn-tiles-plan)"
[ "$(field "$plan" spec template spec containers 0 args)" = "['3x2']" ] ||
  fail "the plan Job does not get the grid"
grep -q -- '--format count --overwrite' "$plan" || fail "the plan Job does not re-plan"
grep -q 'render 6 tiles, 6 at once' "$cluster/out" || fail "the count is not reported"

KUBE_PLAN_TILES=40 run "$cluster" "$work/scene.cfg" 8x5 full.ppm
[ "$status" -eq 0 ] || fail "re-run exited $status: $(cat "$cluster/out")"
[ "$(applied "$cluster")" = "$all_steps" ] || fail "re-run applied: $(applied "$cluster")"
# Every Job of the first run is deleted before the plan Job is applied again.
deletes="$(grep '^delete job' "$cluster/calls.log" | cut -d' ' -f3 | sort | paste -sd' ' || true)"
[ "$deletes" = "tavelorn-tiles tavelorn-tiles-plan tavelorn-tiles-stitch" ] ||
  fail "re-run deleted: $deletes"
last_delete="$(grep -n '^delete job' "$cluster/calls.log" | tail -1 | cut -d: -f1 || true)"
plan_line="$(grep -n '^apply' "$cluster/calls.log" | sed -n 3p | cut -d: -f1)"
[ -n "$last_delete" ] && [ "$last_delete" -lt "$plan_line" ] ||
  fail "re-run applied the plan before deleting old Jobs"
render="$(document "$cluster" Job/tavelorn-tiles)"
[ "$(field "$render" spec completions)" = 40 ] || fail "re-run completions is not 40"
[ "$(field "$render" spec parallelism)" = 16 ] || fail "re-run parallelism is not 16"

# --- a failure at each step: a non-zero status, nothing applied after it ---
# fault | applied before the script stopped
faults=(
  "apply:PersistentVolumeClaim/tavelorn-render|"
  "pending:pvc|PersistentVolumeClaim/tavelorn-render"
  "apply:ConfigMap/tavelorn-scene|PersistentVolumeClaim/tavelorn-render"
  "delete:job/tavelorn-tiles|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene"
  "apply:Job/tavelorn-tiles-plan|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene"
  "failed:job/tavelorn-tiles-plan|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene Job/tavelorn-tiles-plan"
  "running:job/tavelorn-tiles-plan|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene Job/tavelorn-tiles-plan"
  "logs:no-count|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene Job/tavelorn-tiles-plan"
  "apply:Job/tavelorn-tiles|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene Job/tavelorn-tiles-plan"
  "failed:job/tavelorn-tiles|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene Job/tavelorn-tiles-plan Job/tavelorn-tiles"
  "running:job/tavelorn-tiles|PersistentVolumeClaim/tavelorn-render ConfigMap/tavelorn-scene Job/tavelorn-tiles-plan Job/tavelorn-tiles"
  "failed:job/tavelorn-tiles-stitch|$all_steps"
)
for case in "${faults[@]}"; do
  fault="${case%%|*}" expected="${case#*|}"
  cluster="$work/fault-${fault//[:\/]/-}"
  KUBE_FAULT="$fault" KUBE_PLAN_TILES=6 run "$cluster" "$work/scene.cfg" 3x2 full.ppm
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] ||
    fail "$fault: exited $status: $(cat "$cluster/out")"
  [ "$(applied "$cluster")" = "$expected" ] ||
    fail "$fault: applied: $(applied "$cluster")"
  grep -q 'submit-tiles-k8s.sh: done' "$cluster/out" && fail "$fault: reported done"
done

# --- refused before any kubectl call ---
# environment | arguments
refusals=(
  "STORAGE_CLASS=|scene.cfg 3x2 full.ppm"
  "STORAGE_CLASS=Bad_Class|scene.cfg 3x2 full.ppm"
  "PARALLELISM=0|scene.cfg 3x2 full.ppm"
  "IMAGE=a\"b|scene.cfg 3x2 full.ppm"
  "STORAGE_SIZE=10Gi\"|scene.cfg 3x2 full.ppm"
  "|scene.cfg 3x full.ppm"
  "|scene.cfg 3x2 ../full.ppm"
  "|scene.cfg 3x2 'a b.ppm'"
  "|missing.cfg 3x2 full.ppm"
  "|scene.cfg 3x2"
)
for case in "${refusals[@]}"; do
  environment="${case%%|*}"
  arguments=()
  eval "arguments=(${case#*|})"
  cluster="$work/refused"
  mkdir -p "$cluster"
  : >"$cluster/calls.log"
  status=0
  (cd "$work" && KUBE_STATE="$cluster" timeout 30 env ${environment:+"$environment"} \
    "$submit" "${arguments[@]}") >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "$case: exited $status"
  [ ! -s "$cluster/calls.log" ] || fail "$case: called kubectl: $(cat "$cluster/calls.log")"
  rm -rf "$cluster"
done

# --- the checker refuses what the API refuses (so that its pass above means something) ---
cluster="$work/cluster"
render="$(document "$cluster" Job/tavelorn-tiles)"
# sed expression | what the fault is
# shellcheck disable=SC2016 # one mutation writes a placeholder itself
mutations=(
  's/completions: 40/completions: null/|completions left empty'
  's/completions: 40/completions: ${TILES}/|a placeholder left unfilled'
  's/backoffLimitPerIndex/backoffLimitPerIdx/|a misspelt field'
  's/action: FailIndex/action: Retry/|an action the API lacks'
  's/operator: In/operator: Equals/|an operator the API lacks'
)
for case in "${mutations[@]}"; do
  sed "${case%%|*}" "$render" >"$work/mutated.yaml"
  ! cmp -s "$render" "$work/mutated.yaml" || fail "${case#*|}: the mutation changed nothing"
  "$python" "$check" "$work/mutated.yaml" >/dev/null && fail "${case#*|}: passed the check"
done
pvc="$(document "$cluster" PersistentVolumeClaim/tavelorn-render)"
sed 's/storage: "10Gi"/storage: "lots"/' "$pvc" >"$work/mutated.yaml"
! cmp -s "$pvc" "$work/mutated.yaml" || fail "the claim's mutation changed nothing"
"$python" "$check" "$work/mutated.yaml" >/dev/null && fail "a claim of storage 'lots' passed"

# --- the pods' commands, as applied, run here with the real programs ---
# Each container's command runs as Kubernetes would start it (JOB_COMPLETION_INDEX set,
# $(JOB_COMPLETION_INDEX) expanded), with the volume and the scene's ConfigMap as directories of this test (their
# mount paths replaced in the commands): the plan on a volume holding a plan already, every
# tile, the stitch; the image must equal a full render.
if [ -n "$build_dir" ]; then
  pods="$work/pods"
  mkdir -p "$pods/render" "$pods/scene"
  cp "$work/scene.cfg" "$pods/scene/scene.cfg"
  cluster="$work/cluster"
  KUBE_PLAN_TILES=6 run "$cluster" "$work/scene.cfg" 3x2 full.ppm
  # Runs a Job's container command; prints what it printed, exits with its status.
  run_pod() {
    PATH="$build_dir:$PATH" "$python" - "$(document "$cluster" "Job/$1")" "$pods" "${2:-}" <<'PY'
import os, re, subprocess, sys, yaml
job, pods, index = sys.argv[1:]
environment = dict(os.environ)
if index:
    environment["JOB_COMPLETION_INDEX"] = index
container = yaml.safe_load(open(job))["spec"]["template"]["spec"]["containers"][0]
# The mount paths /render and /scene, where they begin a path.
mounts = re.compile(r"(?<![\w.-])/(render|scene)\b")
command = [mounts.sub(pods + r"/\1", word).replace("$(JOB_COMPLETION_INDEX)", index)
           for word in container["command"] + container.get("args", [])]
sys.exit(subprocess.run(command, cwd=pods, env=environment, timeout=60).returncode)
PY
  }
  for round in first again; do
    out="$(run_pod tavelorn-tiles-plan 2>&1)" || fail "the plan pod ($round) failed: $out"
    [ "$(tail -1 <<<"$out")" = "tiles: 6" ] || fail "the plan pod ($round) printed: $out"
  done
  for index in 0 1 2 3 4 5; do
    out="$(run_pod tavelorn-tiles "$index" 2>&1)" || fail "render pod $index failed: $out"
  done
  out="$(run_pod tavelorn-tiles-stitch 2>&1)" || fail "the stitch pod failed: $out"
  "$build_dir/tavelorn-raytracer" "$pods/scene/scene.cfg" -o "$work/full.ppm" 2>/dev/null
  cmp -s "$pods/render/full.ppm" "$work/full.ppm" ||
    fail "the pods' stitched image differs from a full render"
else
  echo "k8s recipe test: no build directory given: the pods' commands were not run"
fi

[ "$failures" -eq 0 ] || exit 1
echo "k8s recipe test: passed"
