# Front door: `make` builds the release binary, `make test` builds and runs every
# test through ctest, `make demo` renders the showcase scene.
CMAKE ?= cmake
CTEST ?= ctest
BINARY := build/release/tavelorn-raytracer

.PHONY: all build debug test demo clean

all: build

build:
	$(CMAKE) --preset release
	$(CMAKE) --build --preset release

debug:
	$(CMAKE) --preset debug
	$(CMAKE) --build --preset debug

test: build
	$(CTEST) --preset release -j2

demo: build
	$(BINARY) examples/showcase.cfg -o out/showcase.ppm --progress-file out/showcase.progress.json
	@echo "wrote out/showcase.ppm"

clean:
	rm -rf build out
