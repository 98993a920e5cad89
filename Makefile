# The two commands of the README:
#   make example   build, then run trellisan on the bundled example frames
#   make test      build, then run every test: the unit and end-to-end tests
#                  under AddressSanitizer and UBSan, each file reader's fuzzer
#                  for FUZZ_SECONDS seconds, and the tests of the plain build
# Both install the Debian packages they need first (see scripts/install-deps).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# CI builds treat warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLISAN_WERROR=$(WERROR)

.PHONY: all deps build example test unit-test sanitize-test fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

example: build
	examples/run

# The plain unit tests run last, so that the run ends on their summary.
test: sanitize-test fuzz unit-test

unit-test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

sanitize-test: deps
	cmake -S . -B build-sanitize $(CMAKE_FLAGS) -DTRELLISAN_SANITIZE=ON -DTRELLISAN_BENCH=OFF
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

fuzz:
	@scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DTRELLISAN_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run build-fuzz $(FUZZ_SECONDS)

bench: build
	bench/run

clean:
	rm -rf build build-sanitize build-fuzz examples/out
