# Thin wrapper around CMake. Build directories are reused between runs.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
RELEASE_BUILD ?= build-release
BENCH_BUILD ?= build-bench
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The test programs run under ThreadSanitizer: those whose tests use tables
# from several threads (Qt's own libraries are not instrumented, so programs
# with Qt do not belong here).
TSAN_TESTS ?= test_platform_rtl test_engine_core test_engine_changes test_engine_io
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# Each target runs alone at the lowest priority: the machines are shared.
# Inputs that take longer than FUZZ_TIMEOUT seconds or allocate more than
# FUZZ_MALLOC_MB at once count as findings.
FUZZ_NICE ?= 19
FUZZ_TIMEOUT ?= 30
FUZZ_MALLOC_MB ?= 512
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test test-release asan tsan bench fuzz screenshots clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target larkspan
	@./scripts/run-app.sh $(BUILD)/app/larkspan

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The optimised configuration, in a build directory of its own.
test-release:
	$(MAKE) test BUILD=$(RELEASE_BUILD) BUILD_TYPE=Release

asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLARK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Data races and lock-order inversions end the run at the first report.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARK_TSAN=ON $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	@for t in $(TSAN_TESTS); do echo "== $$t"; \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/tests/$$t || exit 1; done

# Measured as a program that embeds the engine ships: the optimised
# configuration (no index self-checks) with link-time optimisation, so that the
# per-record path, which crosses between the framework and the engine libraries
# at every step, is optimised as one program (as SQLite's single source file
# is). In a build directory of its own: linking every test program that way
# would add minutes to each test run.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

screenshots: deps configure
	./scripts/screenshot.sh $(BUILD) docs

# Seeds (fuzz/seeds/<target>/) and a dictionary (fuzz/<target>.dict) are used
# where a target has them; new inputs go to the build directory's corpus.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARK_FUZZ=ON $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$$//' | tr '\n' ' ')
	@for f in fuzz/fuzz_*.cpp; do n=$$(basename $$f .cpp); mkdir -p $(FUZZ_BUILD)/corpus/$$n; \
	  seeds=""; [ -d fuzz/seeds/$$n ] && seeds=fuzz/seeds/$$n; \
	  dict=""; [ -f fuzz/$$n.dict ] && dict=-dict=fuzz/$$n.dict; \
	  echo "== $$n: $(FUZZ_SECONDS) s"; \
	  nice -n $(FUZZ_NICE) $(FUZZ_BUILD)/fuzz/$$n -max_total_time=$(FUZZ_SECONDS) -timeout=$(FUZZ_TIMEOUT) \
	    -malloc_limit_mb=$(FUZZ_MALLOC_MB) -artifact_prefix=$(FUZZ_BUILD)/ $$dict \
	    $(FUZZ_BUILD)/corpus/$$n $$seeds || exit 1; done

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
