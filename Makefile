# Entry points. `make run` and `make test` do all set-up themselves on a fresh machine.
#   make run         demo: nginx serving examples/ and quenzo in front of it
#   make test        ASan+UBSan build, every unit, integration and oracle test (CI runs this)
#   make test-tsan   ThreadSanitizer build, the concurrency tests
#   make bench       release build, Google Benchmark on the corpus (see bench/README.md)
#   make fuzz        libFuzzer targets, FUZZ_SECONDS each (default 60)
#   make format      clang-format over every C++ source

SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_GEN := -G Ninja

.PHONY: all deps tools release asan tsan run test test-tsan bench fuzz format clean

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

asan: deps
	@cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZO_SANITIZE=address >/dev/null
	@cmake --build $(BUILD)/asan -j $(JOBS)

tsan: deps
	@cmake -S . -B $(BUILD)/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZO_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)/tsan -j $(JOBS)

run: release
	@scripts/demo $(BUILD)/release

test: tools asan
	@cd $(BUILD)/asan && ctest --output-on-failure -j $(JOBS) --timeout 900

test-tsan: tsan
	@cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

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
