# VELDRIX: `make test` installs what is missing, builds everything and runs every test.
#          `make run` installs, builds and shows VELDRIX serving a simulated batch monitor.
# CMake builds everything and CTest runs every test; these targets only pick the
# build folders and the CTest labels.
JOBS ?= 2
# Tests under Wine run this many at a time (each has its own display, prefix and ptys).
WINE_JOBS ?= 2
NATIVE := build/native
ASAN := build/asan
FUZZ := build/fuzz
WINDOWS := build/windows
CTEST := ctest --output-on-failure --no-tests=error

.PHONY: all deps build native asan fuzz-build windows dist test test-native test-asan test-fuzz test-wine run bench fuzz soak clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps native windows

native:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(NATIVE) -j $(JOBS)

asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVELDRIX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

fuzz-build:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRIX_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)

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

# Native unit tests and the probe on a pty (labels unit, tools).
test-native: native
	$(CTEST) --test-dir $(NATIVE) -j $(JOBS)

# The same under AddressSanitizer and UndefinedBehaviorSanitizer (label sanitize).
test-asan: asan
	$(CTEST) --test-dir $(ASAN) -j $(JOBS)

# A short libFuzzer run of each target (label fuzz); `make fuzz` runs them long.
test-fuzz: deps fuzz-build
	$(CTEST) --test-dir $(FUZZ) -L fuzz -j $(JOBS)

# Under Wine: the unit tests built for Windows, the Windows layer, the tools
# and the end-to-end tests (label wine).
test-wine: native windows
	$(CTEST) --test-dir $(WINDOWS) -j $(WINE_JOBS)

test: deps
	$(MAKE) test-native
	$(MAKE) test-asan
	$(MAKE) test-fuzz
	$(MAKE) test-wine

FUZZ_SECONDS ?= 600
fuzz: deps fuzz-build
	VELDRIX_FUZZ_SECONDS=$(FUZZ_SECONDS) $(CTEST) --test-dir $(FUZZ) -L fuzz -V --timeout $$(($(FUZZ_SECONDS) + 600))

# `make run ARGS=--once` exits after the demonstration's session.
run: build
	VELDRIX_DEMO_ARGS="$(ARGS)" cmake --build $(WINDOWS) --target demo

# Figures against baselines measured in the same run; rewrites docs/BENCHMARKS.md.
bench: deps native windows
	cmake --build $(WINDOWS) --target bench

# A long run under Wine: READ at the full rate plus DEVN/BTRV, every reply checked, memory sampled each minute.
MINUTES ?= 30
soak: deps native windows
	VELDRIX_SOAK_MINUTES=$(MINUTES) cmake --build $(WINDOWS) --target soak

clean:
	rm -rf build
