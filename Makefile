# VELDRIX: `make test` installs what is missing, builds everything and runs every test.
#          `make run` installs, builds and shows VELDRIX serving a simulated batch monitor.
# CMake builds everything and CTest runs every test; these targets only pick the
# build folders and the CTest labels.
JOBS ?= 2
# Tests under Wine run this many at a time (each has its own display, prefix and ptys);
# they mostly wait on windows, ports and timers: four use about half of two cores.
WINE_JOBS ?= 4
# Two trees: the native one (clang++, AddressSanitizer and UndefinedBehaviorSanitizer,
# the libFuzzer targets beside the unit tests) and the Windows one (mingw-w64).
NATIVE := build/native
WINDOWS := build/windows
CTEST := ctest --output-on-failure --no-tests=error

.PHONY: all deps deps-run build native asan fuzz-build windows dist test test-native test-asan test-fuzz \
        test-wine run bench fuzz soak clean

all: build

deps:
	@bash scripts/install-deps.sh

deps-run:
	@bash scripts/install-deps.sh run

build: deps native windows

CONFIGURE_NATIVE := cmake -S . -B $(NATIVE) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DVELDRIX_SANITIZE=ON -DVELDRIX_FUZZ=ON >/dev/null
native:
	$(CONFIGURE_NATIVE)
	cmake --build $(NATIVE) -j $(JOBS)

# The sanitizer and fuzz builds are the native tree.
asan fuzz-build: native

# The Wine tests use the native probe and serial peers of $(NATIVE).
CONFIGURE_WINDOWS := cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELDRIX_HOST_DIR=$(abspath $(NATIVE)) >/dev/null
windows:
	$(CONFIGURE_WINDOWS)
	cmake --build $(WINDOWS) -j $(JOBS)

# The release zip build/dist/VELDRIX-<version>.zip (the Windows build makes it too).
dist: deps
	$(CONFIGURE_WINDOWS)
	cmake --build $(WINDOWS) -j $(JOBS) --target dist

# Native unit tests and the probe on a pty, under the sanitizers (labels unit, tools, sanitize).
test-native test-asan: native
	$(CTEST) --test-dir $(NATIVE) -j $(JOBS) -LE fuzz

# A short libFuzzer run of each target (label fuzz); `make fuzz` runs them long.
test-fuzz: native
	$(CTEST) --test-dir $(NATIVE) -L fuzz -j $(JOBS)

# Under Wine: the unit tests built for Windows, the Windows layer, the tools
# and the end-to-end tests (label wine).
test-wine: native windows
	$(CTEST) --test-dir $(WINDOWS) -j $(WINE_JOBS)

# Everything, timed: each phase and each CTest label at the end.
test:
	@JOBS=$(JOBS) WINE_JOBS=$(WINE_JOBS) NATIVE=$(NATIVE) WINDOWS=$(WINDOWS) bash scripts/test-all.sh

FUZZ_SECONDS ?= 600
fuzz: deps native
	VELDRIX_FUZZ_SECONDS=$(FUZZ_SECONDS) $(CTEST) --test-dir $(NATIVE) -L fuzz -V --timeout $$(($(FUZZ_SECONDS) + 600))

# Builds only what the demonstration runs: VELDRIX.exe, monitor-sim.exe and probe.exe.
# `make run ARGS=--once` exits after the demonstration's session.
run: deps-run
	$(CONFIGURE_WINDOWS)
	VELDRIX_DEMO_ARGS="$(ARGS)" cmake --build $(WINDOWS) -j $(JOBS) --target demo

# Figures against baselines measured in the same run; rewrites docs/BENCHMARKS.md.
bench: deps native windows
	cmake --build $(NATIVE) -j $(JOBS) --target rtt_client grid_finder_bench
	cmake --build $(WINDOWS) --target bench

# The fault soak under Wine (docs/RELIABILITY.md): the monitor, the COM port and TCP
# clients go wrong at random while two peers poll; an hour unless MINUTES says otherwise,
# SEED replays the schedule of faults of an earlier run (it prints its seed first), FAULTS
# runs only some of the schedules (of monitor,port,tcp) to tell which one a failure needs.
MINUTES ?= 60
SEED ?=
FAULTS ?= monitor,port,tcp
soak: deps windows
	VELDRIX_SOAK_MINUTES=$(MINUTES) VELDRIX_SOAK_SEED=$(SEED) VELDRIX_SOAK_FAULTS=$(FAULTS) \
	  cmake --build $(WINDOWS) --target soak

clean:
	rm -rf build
