# The two commands of the README:
#   make example   build the program, then run it on the bundled example frames
#   make test      build, then run every test: the formatting check, the unit
#                  and end-to-end tests under AddressSanitizer and UBSan, then
#                  under ThreadSanitizer with eight jobs, each file reader's
#                  fuzzer for FUZZ_SECONDS seconds, the install and package
#                  checks, the Windows build's tests under Wine and its zip,
#                  and the tests of the plain build, which include the
#                  engine test (Phaser 3 in headless Chromium,
#                  tests/engine), which fails here when its browser or
#                  packages are missing, and elsewhere skips
# Both install the Debian packages they need first (see scripts/install-deps);
# make test asks for everything it needs at once, before it builds anything,
# prints a line per step, and keeps the rest in build/test.log.
# Also: make install [PREFIX=/usr/local], make uninstall, make package (the
# .deb, in build/), make format (reformat the tree).
#
# The builds, their settings and their test runs are CMake presets
# (CMakePresets.json): `cmake --preset tsan`, `cmake --build --preset tsan`
# and `ctest --preset tsan` do by hand what make tsan-test does.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# CI builds treat warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)
CONFIGURE = -DTRELLISAN_WERROR=$(WERROR)

# The steps of make test, in this order. The plain unit tests run last, so
# that the run ends on their summary.
TEST_STEPS = format-check sanitize-test tsan-test fuzz package-test windows-test \
	windows-package unit-test

.PHONY: all deps binary build example install uninstall package package-test test \
	$(TEST_STEPS) format bench clean windows

all: build

# The package sets that install-deps checks; a target that needs more than the
# base set names its set here, and its prerequisites inherit it.
DEPS_SETS ?=
deps:
	@scripts/install-deps $(DEPS_SETS)

# build/ alone, configured as for the tests, with only the program built in it.
binary: deps
	cmake --preset plain $(CONFIGURE)
	cmake --build --preset program -j $(JOBS)

build: deps
	cmake --preset plain $(CONFIGURE)
	cmake --build --preset plain -j $(JOBS)

example: binary
	examples/run

# Installs the program stripped, as the .deb holds it. Uninstalling removes
# what the last install into PREFIX wrote, by the lists of the files and the
# directories it made, which install keeps beside the documentation.
PREFIX ?= /usr/local
MANIFEST = $(PREFIX)/share/doc/trellisan/install_manifest.txt
install: binary
	cmake -P cmake/install.cmake build "$(PREFIX)"

uninstall:
	cmake -P cmake/uninstall.cmake "$(MANIFEST)"

package: DEPS_SETS = --package
package: binary
	cd build && cpack -G DEB

# Installs into a temporary prefix and uninstalls, unpacks the .deb and runs
# lintian on it, and loads the completions in their shells; then runs the
# examples of the README and the manual page as written.
package-test: DEPS_SETS = --package
package-test: package
	tests/package/run build
	tests/package/examples build

# Every step runs, in order, until one fails, and prints one line; what the
# steps write goes to TEST_LOG, and a failing step's part of it to the
# screen as well (scripts/test-run).
TEST_LOG = $(CURDIR)/build/test.log
test: DEPS_SETS = --all
test: export TRELLISAN_ENGINE_TEST = required
test: deps
	@MAKE='$(MAKE)' scripts/test-run '$(TEST_LOG)' $(TEST_STEPS)

unit-test: build
	ctest --preset plain -j $(JOBS)

sanitize-test: deps
	cmake --preset sanitize $(CONFIGURE)
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Every run of the program on eight workers; any report fails the test that
# caused it (the tsan test preset).
tsan-test: deps
	cmake --preset tsan $(CONFIGURE)
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Each fuzzer is a test of the fuzz build, run by fuzz/run.
fuzz: DEPS_SETS = --fuzz
fuzz: deps
	cmake --preset fuzz $(CONFIGURE)
	cmake --build --preset fuzz -j $(JOBS)
	TRELLISAN_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j $(JOBS)

# Fails with the list of files that clang-format would change.
format-check: DEPS_SETS = --format
format-check: deps
	scripts/format --check

format: DEPS_SETS = --format
format: deps
	scripts/format

bench: build
	bench/run

# The Windows build: cross-built with mingw-w64 (cmake/mingw-w64.cmake),
# after libpng, libjpeg-turbo, libdeflate and GoogleTest (scripts/build-windows-deps),
# and run under Wine in a prefix of its own, with a persistent session
# (scripts/wine-session) that keeps each of the many short runs fast. Every
# Wine run takes its environment from scripts/wine-env.
# Each Windows target runs its Wine commands in one session
# (scripts/wine-session --around), which it ends when done, however they
# end, so that no Wine process of the build outlives it.
windows: DEPS_SETS = --windows
windows: deps
	JOBS=$(JOBS) scripts/build-windows-deps
	cmake --preset windows $(CONFIGURE)
	scripts/wine-session --around cmake --build --preset windows -j $(JOBS)

# The unit tests built for Windows, then the Linux build's end-to-end tests
# run against trellisan.exe.
windows-test: DEPS_SETS = --windows
windows-test: windows build
	scripts/wine-session && status=0 && { ctest --preset windows -j $(JOBS) && \
	  TRELLISAN_TEST_PROGRAM_NAME="$$(scripts/wine-run winepath -w '$(CURDIR)/build-windows/trellisan.exe')" \
	  ctest --preset windows-e2e -j $(JOBS) || status=$$?; } && scripts/wine-session --stop && exit $$status

# build-windows/trellisan-<version>-win64.zip: the .exe, README.txt,
# LICENSE.txt and the examples (CPack), then the checks of what it holds,
# which compare its examples' outputs with the Linux program's.
windows-package: windows binary
	cd build-windows && cpack -G ZIP
	scripts/wine-session --around tests/package/windows build-windows

clean:
	scripts/wine-session --stop
	rm -rf build build-sanitize build-tsan build-fuzz build-windows build-engine examples/out
