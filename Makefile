# The two commands a newcomer needs: `make run` and `make test`.
# Benchmarks, sanitizers, fuzzing and mutation testing: see bench/README.md.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
SCREENSHOT_KIT ?= 3

export CCACHE_SLOPPINESS := time_macros
# Paths inside the tree are hashed relative to the build folder, so clones and worktrees share the cache.
export CCACHE_BASEDIR := $(CURDIR)

# The tests that run threads: the sample bank, the processor with a playing audio thread,
# the stress test, the host loading the plug-in, and analyses running side by side.
TSAN_TESTS ?= SampleBank|Processor|Stress|FactoryKits|State|HostSmoke|AnalysisThreads|EditorResources|Bounce|MidiLearn

FUZZ_TARGETS := fuzz_state fuzz_decode fuzz_midi
SAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps configure build test run bench bench-deps clean artwork screenshot mutate \
	sanitizer-deps test-asan test-tsan build-asan build-tsan fuzz build-fuzz

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

# The editor tests open windows: scripts/with-display gives them a virtual display when there
# is none.
test: build
	scripts/with-display ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS)

run: build
	@scripts/run $(BUILD_DIR)

# Every benchmark, then the summary table; the table also goes to bench/RESULTS.md. The peer
# the engine is measured beside (fluidsynth and a sound font) is installed for this only; a
# build folder configured before it was there is configured again.
bench-deps:
	@scripts/install-deps bench

bench: bench-deps configure
	@grep -q '^FLUIDSYNTH_FOUND:INTERNAL=1' $(BUILD_DIR)/CMakeCache.txt \
		&& grep -q '^CORVANE_PEER_SOUNDFONT:FILEPATH=/' $(BUILD_DIR)/CMakeCache.txt \
		|| cmake $(BUILD_DIR) >/dev/null
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	$(BUILD_DIR)/bench/corvane_bench --results=bench/RESULTS.md

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)

# Redraws the panel's pictures in resources/ (commit them with the generator's change).
artwork: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target corvane_make_artwork
	$(BUILD_DIR)/tools/corvane_make_artwork resources

# The panel as the plug-in shows it, for the README.
screenshot: build
	$(BUILD_DIR)/tools/corvane-render --kit $(SCREENSHOT_KIT) --snapshot docs/panel.png

# --- Checked builds: clang, each in its own folder -------------------------------------------

sanitizer-deps:
	@scripts/install-deps sanitizers

$(ASAN_DIR)/build.ninja: | sanitizer-deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCORVANE_SANITIZE="address;undefined"

$(TSAN_DIR)/build.ninja: | sanitizer-deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCORVANE_SANITIZE=thread

$(FUZZ_DIR)/build.ninja: | sanitizer-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCORVANE_FUZZ=ON

build-asan: sanitizer-deps $(ASAN_DIR)/build.ninja
	ASAN_OPTIONS=detect_leaks=0 cmake --build $(ASAN_DIR) --parallel $(JOBS)

build-tsan: sanitizer-deps $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) --parallel $(JOBS) --target corvane_tests

build-fuzz: sanitizer-deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target $(FUZZ_TARGETS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: build-asan
	$(SAN_ENV) scripts/with-display ctest --test-dir $(ASAN_DIR) --output-on-failure --parallel $(JOBS)

# The threaded tests under ThreadSanitizer.
test-tsan: build-tsan
	$(TSAN_ENV) scripts/with-display ctest --test-dir $(TSAN_DIR) --output-on-failure --parallel $(JOBS) -R '$(TSAN_TESTS)'

# Each fuzz target for FUZZ_SECONDS on a copy of its seed corpus. New findings land in
# $(FUZZ_DIR)/findings; a crash stops `make fuzz` with the input's path.
fuzz: build-fuzz
	@fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# --- Mutation testing: how many plausible faults the tests catch (minutes; not part of CI) ----

# Every fault of tests/mutations.txt, one at a time, in a copy of the tree under build-mutate/.
# MUTATE_ARGS passes options on, e.g. MUTATE_ARGS="--only Effects.cpp" or "--tests-from <rev>".
mutate:
	@scripts/install-deps mutate
	python3 tools/mutate.py $(MUTATE_ARGS)
