# Penwright: `make demo` (the main job), `make test` (all tests) and `make package` (the
# Debian packages penwright-host and penwright-client, in BUILD_DIR/packages).
# All install what they need first (scripts/setup), then configure and build.

PRESET ?= default
# The build folder of the preset, as CMakePresets.json names it.
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
JOBS   ?= $(shell nproc)

.PHONY: demo test build setup bench screenshots package clean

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

package: build
	@cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/packages
	@ls $(BUILD_DIR)/packages/*.deb

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@bench/run build-bench
	@bench/net/run build-bench
	@QT_QPA_PLATFORM=offscreen build-bench/bin/korve_bench_fill
	@QT_QPA_PLATFORM=offscreen build-bench/bin/korve_bench_transfer

clean:
	rm -rf build build-ci build-asan build-tsan build-fuzz build-bench
