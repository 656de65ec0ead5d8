# Thin wrapper around CMake. `make demo` builds lumex and runs it on bundled
# data; `make check` builds and runs the tests, then the fast tests again
# under the address and undefined-behaviour sanitizers.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Tests that run the whole model at the larger levels are too slow under the
# sanitizers; everything else runs there too.
SANITIZER_EXCLUDE ?= ModelConformance*:*Slow*

.PHONY: all deps build demo check test sanitize bench data install fuzz clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	tools/demo.sh $(BUILD)/lumex

# ctest shows a skipped test without its reason; print each reason once.
SKIP_REASONS = grep -h -A1 ': Skipped$$' $(1)/Testing/Temporary/LastTest.log 2>/dev/null \
  | grep -v -e ': Skipped$$' -e '^--$$' | sort | uniq -c | sed 's/^ */skipped: /' || true

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900
	@$(call SKIP_REASONS,$(BUILD))

sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900 -E '$(subst *,,$(subst :,|,$(SANITIZER_EXCLUDE)))'
	@$(call SKIP_REASONS,$(ASAN_BUILD))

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

# make bench FILES="a.txt b.txt" measures those files instead of the corpus.
FILES ?=
bench: build
	python3 bench/bench.py $(FILES)

# Rebuilds the shipped dictionary, then the training file made with it.
data:
	python3 tools/build_dictionaries.py
	python3 tools/build_training.py

# make install PREFIX=/opt/lumex: the program in PREFIX/bin, its data in
# PREFIX/share/lumex (the data directory compiled into the program) and the
# manual page in PREFIX/share/man/man1.
PREFIX ?= /usr/local
install:
	$(MAKE) build CMAKE_ARGS=-DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX))
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
