# Thin wrapper around CMake. `make demo` builds lumex and runs it on bundled
# data; `make check` builds and runs the tests, then the fast tests again
# under the address and undefined-behaviour sanitizers.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Tests that run the whole model at the larger levels are too slow under the
# sanitizers; everything else runs there too.
SANITIZER_EXCLUDE ?= ModelConformance*:*Slow*

.PHONY: all deps build demo check test sanitize bench data fuzz clean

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

# libFuzzer targets (clang), one per reader of untrusted bytes; runs each
# for FUZZ_SECONDS. Not part of check.
FUZZ_SECONDS ?= 60
FUZZ_SOURCES = $(filter-out src/archive/main.cpp,$(wildcard src/*/*.cpp src/*/*/*.cpp))
fuzz:
	mkdir -p build-fuzz
	for f in fuzz/*.cpp; do \
	  n=$$(basename $$f .cpp); \
	  clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc $$f $(FUZZ_SOURCES) -lxxhash -o build-fuzz/$$n && \
	  (cd build-fuzz && ./$$n -max_len=4096 -max_total_time=$(FUZZ_SECONDS)) || exit 1; \
	done

bench: build
	python3 bench/bench.py

data:
	tools/build_data.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
