# The two commands of the README:
#   make example   build the program, then run it on the bundled example frames
#   make test      build, then run every test: the unit and end-to-end tests
#                  under AddressSanitizer and UBSan, then under ThreadSanitizer
#                  with eight jobs, each file reader's fuzzer for FUZZ_SECONDS
#                  seconds, the install and package checks, the Windows
#                  build's tests under Wine, and the tests of the plain build;
#                  the Linux builds' tests include the engine test (Phaser 3
#                  in headless Chromium, tests/engine), which fails here when
#                  its browser or packages are missing, and elsewhere skips
# Both install the Debian packages they need first (see scripts/install-deps);
# make test asks for everything it needs at once, before it builds anything.
# Also: make install [PREFIX=/usr/local], make package (the .deb, in build/).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# CI builds treat warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLISAN_WERROR=$(WERROR)

.PHONY: all deps binary build example install package package-test test unit-test sanitize-test tsan-test fuzz bench clean \
	windows windows-test windows-package

all: build

# The package sets that install-deps checks; a target that needs more than the
# base set names its set here, and its prerequisites inherit it.
DEPS_SETS ?=
deps:
	@scripts/install-deps $(DEPS_SETS)

# build/ alone, configured as for the tests, with only the program built in it.
binary: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target trellisan

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

example: binary
	examples/run

PREFIX ?= /usr/local
install: binary
	cmake --install build --prefix "$(PREFIX)"

package: DEPS_SETS = --package
package: binary
	cd build && cpack -G DEB

# Installs into a temporary prefix, unpacks the .deb and runs lintian on it.
package-test: DEPS_SETS = --package
package-test: package
	tests/package/run build

# The plain unit tests run last, so that the run ends on their summary.
test: DEPS_SETS = --all
test: export TRELLISAN_ENGINE_TEST = required
test: deps sanitize-test tsan-test fuzz package-test windows-test unit-test

unit-test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

sanitize-test: deps
	cmake -S . -B build-sanitize $(CMAKE_FLAGS) -DTRELLISAN_SANITIZE=ON -DTRELLISAN_BENCH=OFF
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The unit and end-to-end tests under ThreadSanitizer, every run of the
# program on eight workers; any report fails the test that caused it. The
# replay of hostile files (Crashers.*) is left to the AddressSanitizer run:
# it reads up to the size limit on one thread, which under ThreadSanitizer's
# shadow memory takes many gigabytes and proves nothing about threads.
tsan-test: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DTRELLISAN_TSAN=ON -DTRELLISAN_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	TRELLISAN_JOBS=8 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -E '^Crashers\.'

fuzz: DEPS_SETS = --fuzz
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DTRELLISAN_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run build-fuzz $(FUZZ_SECONDS)

bench: build
	bench/run

# The Windows build: cross-built with mingw-w64 (cmake/mingw-w64.cmake),
# after libpng, libjpeg-turbo and GoogleTest (scripts/build-windows-deps),
# and run under Wine in a prefix of its own, with a persistent session
# (scripts/wine-session) that keeps each of the many short runs fast.
WINE_ENV = WINEPREFIX=$(CURDIR)/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

windows: DEPS_SETS = --windows
windows: deps
	JOBS=$(JOBS) scripts/build-windows-deps
	scripts/wine-session
	$(WINE_ENV) cmake -S . -B build-windows $(CMAKE_FLAGS) -DTRELLISAN_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake
	$(WINE_ENV) cmake --build build-windows -j $(JOBS)

# The unit tests built for Windows, then the Linux build's end-to-end tests
# run against trellisan.exe.
windows-test: DEPS_SETS = --windows
windows-test: windows build
	scripts/wine-session
	$(WINE_ENV) ctest --test-dir build-windows --output-on-failure -j $(JOBS)
	$(WINE_ENV) TRELLISAN_TEST_BINARY=$(CURDIR)/scripts/wine-trellisan TRELLISAN_TEST_WINDOWS=1 \
	  TRELLISAN_TEST_PROGRAM_NAME="$$($(WINE_ENV) winepath -w $(CURDIR)/build-windows/trellisan.exe)" \
	  ctest --test-dir build -L e2e --output-on-failure -j $(JOBS)

# build-windows/trellisan-<version>-win64.zip: the .exe, README and licence.
windows-package: windows
	scripts/windows-package

clean:
	scripts/wine-session --stop
	rm -rf build build-sanitize build-tsan build-fuzz build-windows build-engine examples/out
