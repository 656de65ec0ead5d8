# Thin wrapper around CMake. `make demo` builds lumex and runs it on bundled
# data; `make check` builds and runs the tests, then the fast tests again
# under the address and undefined-behaviour sanitizers.

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Tests that run the whole model at the larger levels are too slow under the
# sanitizers; everything else runs there too.
SANITIZER_EXCLUDE ?= ModelConformance*:*Slow*:Slurm*

.PHONY: all deps build demo check test sanitize memcheck bench data install uninstall fuzz fuzz-build clean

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

# The release build's runs under valgrind's memcheck (CI runs it after check).
memcheck: build
	tests/memcheck.sh $(BUILD)/lumex

# libFuzzer targets (clang, address and undefined-behaviour sanitizers), one
# per reader of untrusted bytes (fuzz/README.md). `make fuzz` builds them in
# build-fuzz, writes the seed corpus and runs each target for FUZZ_SECONDS
# on FUZZ_WORKERS workers. Not part of check: there the seeds are replayed
# by ctest instead.
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
# The targets are those of fuzz/targets.txt (CMake builds the same list).
FUZZ_TARGETS ?= $(shell grep '^[a-z]' fuzz/targets.txt)
fuzz-build:
	@tools/install-deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEX_FUZZ=ON -DLUMEX_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	cd build-fuzz && ./lumex_fuzz_seeds seeds > seeds.log

fuzz: fuzz-build
	for t in $(FUZZ_TARGETS); do \
	  nice tools/fuzz.sh $$t -max_total_time=$(FUZZ_SECONDS) -jobs=$(FUZZ_WORKERS) -workers=$(FUZZ_WORKERS) || exit 1; \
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
# PREFIX/share/lumex (the data directory compiled into the program), the
# manual page in PREFIX/share/man/man1, the bash completion in
# PREFIX/share/bash-completion/completions, the library beside them; and
# the install's manifest kept in PREFIX/share/lumex for make uninstall.
PREFIX ?= /usr/local
install:
	$(MAKE) build CMAKE_ARGS=-DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX))
	tools/install.sh $(BUILD) $(abspath $(PREFIX))

# make uninstall PREFIX=/opt/lumex removes what make install put in that
# prefix, from the manifest kept there, and then the folders it created,
# once empty; without that manifest it removes nothing and says so
# (tools/uninstall.sh). A staged install needs the same DESTDIR.
uninstall:
	@tools/uninstall.sh --prefix $(abspath $(PREFIX))

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
