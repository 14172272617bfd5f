# Front door: `make` builds everything (build/release), `make test` builds and runs every
# test through ctest, `make programs` builds only the two programs (no test or benchmark
# library needed), `make demo` builds only the renderer and renders the showcase scene,
# `make gallery` renders every example scene to docs/gallery/*.png and every scene under
# docs/scenes to docs/pictures/*.png, `make deb` packages both programs with their manual
# pages and documentation, `make readme-keys` writes README.md's table of scene keys
# from the scene format (src/scene/format/scene_format.h).
# All of these share build/release, so `make demo` followed by `make test` compiles the
# renderer once.
# `make test-cluster` (root) starts a one-node Slurm cluster and runs the Slurm recipes
# of docs/tiles.md on it: failed, cancelled and re-planned tiles, and 1,200 tiles; then a
# one-node Grid Engine, on which it runs the Grid Engine recipe.
# Reliability: `make test-sanitize` runs the whole suite under ASan+UBSan and under TSan,
# `make fuzz` runs every libFuzzer harness for FUZZ_SECONDS each, `make soak` renders
# random scenes for at most SOAK_SECONDS (SOAK_RUNS runs) and compares every image.
#
# WERROR=ON (set by .ci/run) makes any compiler warning in the release build an error.
#
# Environment read by tests, set by the sanitizer test presets (CMakePresets.json) to keep
# the sanitized suites to a few minutes:
#   TAVELORN_DIFFERENTIAL_RAYS  rays the accelerated-tracer differential test compares
#                               (default 1000000; the asan and tsan presets use 250000).
CMAKE ?= cmake
CTEST ?= ctest
BINARY := build/release/tavelorn-raytracer
DEMO_BINARY := build/release/tavelorn-raytracer
WERROR ?= OFF
EXAMPLES := $(basename $(notdir $(wildcard examples/*.cfg)))
DOC_SCENES := $(basename $(notdir $(wildcard docs/scenes/*.cfg)))

FUZZ_SECONDS ?= 300
FUZZERS := scene_reader command_line render scene_check
SOAK_RUNS ?= 2000
SOAK_SECONDS ?= 600
SOAK_SEED ?=

.PHONY: all build programs debug test test-cluster demo gallery deb clean test-sanitize test-asan test-tsan \
	fuzz soak format format-check readme-keys

all: build

# Each entry point installs the Debian packages it needs first (scripts/install-deps).
build:
	scripts/install-deps test
	$(CMAKE) --preset release -DTAVELORN_WARNINGS_AS_ERRORS=$(WERROR)
	$(CMAKE) --build --preset release

# The two programs alone, in build/release: neither GoogleTest nor Google Benchmark needed.
programs:
	scripts/install-deps programs
	$(CMAKE) --preset programs -DTAVELORN_WARNINGS_AS_ERRORS=$(WERROR)
	$(CMAKE) --build --preset programs

debug:
	scripts/install-deps test
	$(CMAKE) --preset debug
	$(CMAKE) --build --preset debug

test: build
	$(CTEST) --preset release -j2

test-cluster: build
	scripts/install-deps cluster
	timeout 600 tests/tiles/slurm_cluster_test.sh build/release
	scripts/install-deps gridengine
	timeout 600 tests/tiles/gridengine_cluster_test.sh build/release

# Only the compiler and the renderer: no test libraries, no other target.
demo:
	scripts/install-deps build
	$(CMAKE) --preset demo -DTAVELORN_WARNINGS_AS_ERRORS=$(WERROR)
	$(CMAKE) --build --preset demo --target tavelorn-raytracer
	$(DEMO_BINARY) examples/showcase.cfg -o out/showcase.ppm --progress-file out/showcase.progress.json
	@echo "the picture: $(CURDIR)/out/showcase.ppm"

# One PNG per example scene, and one per scene under docs/scenes, for the README;
# ImageMagick is needed here only. Its PNGs carry no dates or other metadata
# (PNG_SETTINGS), so that rendering them again leaves the tree unchanged; the gallery
# test checks that they show what the renderer draws.
PNG_SETTINGS := -strip -define png:exclude-chunks=date,time +set date:create +set date:modify
gallery:
	scripts/install-deps gallery
	$(CMAKE) --preset demo -DTAVELORN_WARNINGS_AS_ERRORS=$(WERROR)
	$(CMAKE) --build --preset demo --target tavelorn-raytracer
	mkdir -p out/gallery docs/gallery
	for scene in $(EXAMPLES); do \
	  $(DEMO_BINARY) examples/$$scene.cfg -o out/gallery/$$scene.ppm || exit 1; \
	  convert out/gallery/$$scene.ppm $(PNG_SETTINGS) docs/gallery/$$scene.png || exit 1; \
	done
	for scene in $(DOC_SCENES); do \
	  $(DEMO_BINARY) docs/scenes/$$scene.cfg -o out/gallery/$$scene.ppm || exit 1; \
	  convert out/gallery/$$scene.ppm $(PNG_SETTINGS) docs/pictures/$$scene.png || exit 1; \
	done

# A Debian package of both programs, their manual pages and documentation, written to
# build/release.
deb: programs
	cd build/release && cpack -G DEB

test-sanitize: test-asan test-tsan

# Reports go to build/<preset>/sanitizer-logs (see the test presets); any error report
# there fails the target even when the process that wrote it ended with the right status.
test-asan test-tsan: test-%:
	scripts/install-deps test
	$(CMAKE) --preset $*
	$(CMAKE) --build --preset $*
	rm -rf build/$*/sanitizer-logs && mkdir -p build/$*/sanitizer-logs
	$(CTEST) --preset $*; status=$$?; \
	if grep -lE 'ERROR: |runtime error|WARNING: ThreadSanitizer' build/$*/sanitizer-logs/* 2>/dev/null; then \
	  cat build/$*/sanitizer-logs/*; exit 1; fi; \
	exit $$status

# Each harness replays its seed corpus (fuzz/corpus) and what earlier runs found
# (build/fuzz/corpus), then mutates for FUZZ_SECONDS. A finding is written to
# build/fuzz/artifacts and fails the target.
fuzz:
	scripts/install-deps ci
	$(CMAKE) --preset fuzz
	$(CMAKE) --build --preset fuzz --target $(FUZZERS:%=%_fuzzer)
	mkdir -p build/fuzz/artifacts
	for name in $(FUZZERS); do \
	  dict=fuzz/scene.dict; [ $$name = command_line ] && dict=fuzz/command_line.dict; \
	  mkdir -p build/fuzz/corpus/$$name; \
	  build/fuzz/$${name}_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=60 -rss_limit_mb=2048 \
	    -max_len=8192 -print_final_stats=1 -dict=$$dict \
	    -artifact_prefix=build/fuzz/artifacts/$$name- \
	    build/fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

soak: build
	$(CMAKE) --build --preset release --target render_soak
	SOAK_RUNS=$(SOAK_RUNS) SOAK_SECONDS=$(SOAK_SECONDS) SOAK_SEED=$(SOAK_SEED) build/release/render_soak

readme-keys:
	scripts/install-deps test
	$(CMAKE) --preset release -DTAVELORN_WARNINGS_AS_ERRORS=$(WERROR)
	$(CMAKE) --build --preset release --target generate_scene_keys
	build/release/generate_scene_keys --write README.md

clean:
	rm -rf build out

# The C++ sources as .clang-format says: `make format` rewrites them, `make format-check`
# (run by .ci/run) fails naming every file that differs.
SOURCES_TO_FORMAT = git ls-files -z '*.cpp' '*.h'
format:
	scripts/install-deps format
	$(SOURCES_TO_FORMAT) | xargs -0 clang-format -i
format-check:
	scripts/install-deps format
	$(SOURCES_TO_FORMAT) | xargs -0 clang-format --dry-run --Werror
