# Thin wrapper around CMake. `make demo` builds lumex and runs it on bundled
# data; `make check` builds and runs the tests, then the fast tests again
# under the address and undefined-behaviour sanitizers.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Tests that run the whole model at the larger levels are too slow under the
# sanitizers; everything else runs there too.
SANITIZER_EXCLUDE ?= ModelConformance*:*Slow*

.PHONY: all deps build demo check test sanitize bench data fuzz fuzz-build clean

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

# libFuzzer targets (clang, address and undefined-behaviour sanitizers), one
# per reader of untrusted bytes (fuzz/README.md). `make fuzz` builds them in
# build-fuzz, writes the seed corpus and runs each target for FUZZ_SECONDS
# on FUZZ_WORKERS workers. Not part of check: there the seeds are replayed
# by ctest instead.
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
FUZZ_TARGETS ?= transform_decoder dictionary transform_roundtrip archive_header archive_extract_l0 archive_extract_l1
fuzz-build:
	@tools/install-deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEX_FUZZ=ON -DLUMEX_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	cd build-fuzz && ./lumex_fuzz_seeds seeds > seeds.log

fuzz: fuzz-build
	for t in $(FUZZ_TARGETS); do \
	  nice tools/fuzz.sh $$t -max_total_time=$(FUZZ_SECONDS) -jobs=$(FUZZ_WORKERS) -workers=$(FUZZ_WORKERS) || exit 1; \
	done

bench: build
	python3 bench/bench.py

data:
	tools/build_data.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
