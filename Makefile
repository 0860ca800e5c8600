# Penwright: `make demo` (the main job) and `make test` (all tests).
# Both install what they need first (scripts/setup), then configure and build.

PRESET ?= default
BUILD  := build
JOBS   ?= $(shell nproc)

.PHONY: demo test build setup bench screenshots clean

setup:
	@scripts/setup

build: setup
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

demo: build
	@scripts/demo

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

screenshots: build
	@scripts/screenshots

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@bench/run build-bench
	@bench/net/run build-bench
	@QT_QPA_PLATFORM=offscreen build-bench/bin/korve_bench_fill

clean:
	rm -rf build build-ci build-asan build-tsan build-fuzz build-bench
