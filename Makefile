# Two commands for a fresh Debian 12 machine, as root:
#   make run    installs what is needed, builds a release build and starts the console
#   make test   installs what is needed, builds and runs every test
# and `make bench` for the benchmarks, `make package` for the Debian package (zlk_*.deb in the
# build folder).

BUILD_DIR ?= build/release
JOBS ?= $(shell nproc)
# WERROR=ON makes warnings in the project's own code errors (CI does).
WERROR ?= OFF
MAKEFLAGS += --no-print-directory

.PHONY: run test bench package deps build clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DZLK_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@scripts/run-console.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

bench: build
	@scripts/run-benchmarks.sh $(BUILD_DIR)

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf build
