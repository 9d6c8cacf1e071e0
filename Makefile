# Entry points. `make run` and `make test` do all set-up themselves on a fresh machine.
#   make run         demo: nginx serving examples/ and quenzo in front of it
#   make test        ASan+UBSan build, every unit, integration and oracle test (CI runs this)
#   make test-tsan   ThreadSanitizer build of what they need, the concurrency tests
#   make bench       release build, Google Benchmark on the corpus (see bench/README.md)
#   make fuzz        libFuzzer targets, FUZZ_SECONDS each (default 60)
#   make format      clang-format over every C++ source
#   make install     release build, then the commands and libsqueeze into PREFIX (/usr/local)

SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
CMAKE_GEN := -G Ninja

.PHONY: all deps tools release install asan tsan run test test-tsan bench fuzz format clean

all: release

deps:
	@scripts/install-deps

# npm tools for the oracle tests and benchmarks, and the corpus of real files, installed
# outside the repository.
tools: deps
	@scripts/setup-tools
	@scripts/setup-corpus

release: deps
	@cmake -S . -B $(BUILD)/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQUENZO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)/release -j $(JOBS)

# The two commands, libsqueeze (shared and static), its headers, squeeze.pc and its CMake
# package; the same as `cmake --install build/release --prefix DIR` after `make release`.
install: release
	@cmake --install $(BUILD)/release --prefix $(PREFIX)

asan: deps
	@cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZO_SANITIZE=address >/dev/null
	@cmake --build $(BUILD)/asan -j $(JOBS)

tsan: deps
	@cmake -S . -B $(BUILD)/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZO_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)/tsan -j $(JOBS)

run: release
	@scripts/demo $(BUILD)/release

test: tools asan
	@cd $(BUILD)/asan && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 900

# Only the targets that the concurrency tests run: the whole tree under ThreadSanitizer would
# double the build time of CI. (squeeze_capi_test adds one source: the minifiers are built for
# quenzo already.)
TSAN_TARGETS := quenzo proxy_concurrency_test squeeze_capi_test

test-tsan: deps
	@cmake -S . -B $(BUILD)/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZO_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@cd $(BUILD)/tsan && ctest --output-on-failure --no-tests=error -j $(JOBS) -L concurrency

bench: tools
	@cmake -S . -B $(BUILD)/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQUENZO_TESTS=OFF -DQUENZO_BENCH=ON >/dev/null
	@cmake --build $(BUILD)/bench -j $(JOBS)
	@bench/run $(BUILD)/bench

fuzz: deps
	@CXX=clang++-14 cmake -S . -B $(BUILD)/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZO_SANITIZE=fuzzer -DQUENZO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers
	@fuzz/run $(BUILD)/fuzz $(FUZZ_SECONDS)

format:
	@git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
