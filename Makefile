# Thin wrapper around CMake. `make demo` builds lumex and runs it on bundled
# data; `make check` builds and runs the tests, then the fast tests again
# under the address and undefined-behaviour sanitizers.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Tests that run the whole model at the larger levels are too slow under the
# sanitizers; everything else runs there too.
SANITIZER_EXCLUDE ?= ModelConformance*:*Slow*

.PHONY: all deps build demo check test sanitize bench data clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	tools/demo.sh $(BUILD)/lumex

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900

sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900 -E '$(subst *,,$(subst :,|,$(SANITIZER_EXCLUDE)))'

check: test sanitize

bench: build
	bench/run.sh

data:
	tools/build_data.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
