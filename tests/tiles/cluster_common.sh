# What the one-node cluster tests share; sourced, after setting cluster_test (the name
# failures are told under) and work (the test's temporary directory), by
# slurm_cluster_test.sh and gridengine_cluster_test.sh.

fail() { echo "$cluster_test: FAILED: $*" >&2; exit 1; }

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

# Stops the given daemons: SIGTERM, then SIGKILL to any still there after the given
# tenths of a second each.
stop_pids() {
  local tenths="$1"
  shift
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}

# Waits, bounded, for this plan's stitched image, as the recipes do.
wait_for_stitched() {
  timeout 150 tavelorn-tiles watch "$1" --stitched --interval 0.5 --stall-after 140 \
    >/dev/null || fail "no stitched image of $1: $(tavelorn-tiles status "$1" 2>&1)"
}

# The small scene the recipes render, and its whole render to compare the stitched
# images with: $work/scene.cfg and $work/full.ppm.
write_test_scene() {
  cat >"$work/scene.cfg" <<'SCENE'
camera = { width = 41 height = 31 }
sphere = { x = 5 radius = 1 r = 230 g = 60 b = 60 }
sphere = { x = 6 y = 1.5 z = 0.5 radius = 0.7 reflection = 0.6 }
plane = { z = -1 }
point = { x = -2 z = 4 intensity = 300 }
SCENE
  tavelorn-raytracer "$work/scene.cfg" -o "$work/full.ppm" 2>/dev/null
}
