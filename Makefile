# VELDRIX: `make test` installs what is missing, builds everything and runs every test.
#          `make run` installs, builds and shows VELDRIX serving a simulated batch monitor.
JOBS ?= 2
NATIVE := build/native
ASAN := build/asan
WINDOWS := build/windows

.PHONY: all deps build native asan windows test test-native test-asan test-fuzz test-wine run bench fuzz soak clean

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

windows:
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS)

test-native: native
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# The unit tests built for Windows, the real program and the end-to-end tests, under Wine.
test-wine: windows
	bash tests/run-wine-tests.sh

test: deps
	$(MAKE) test-native
	$(MAKE) test-asan
	$(MAKE) test-fuzz
	$(MAKE) test-wine

# A short libFuzzer run of each target; `make fuzz` runs them long.
FUZZ_SECONDS ?= 600
test-fuzz: deps
	bash scripts/fuzz.sh short

fuzz: deps
	bash scripts/fuzz.sh long $(FUZZ_SECONDS)

run: build
	bash scripts/run-demo.sh $(ARGS)

# Figures against baselines measured in the same run; rewrites docs/BENCHMARKS.md.
bench: deps native windows
	bash scripts/bench.sh

# A long run under Wine: READ at the full rate plus DEVN/BTRV, every reply checked, memory sampled each minute.
MINUTES ?= 30
soak: deps native windows
	bash scripts/soak.sh $(MINUTES)

clean:
	rm -rf build
