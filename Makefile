# Thin wrapper over the CMake presets.
#   CMAKE_ARGS  extra options for configuring build/default, e.g. CMAKE_ARGS=-DCONVERT_BUILD_TESTS=OFF
#               to build the programs and the demo without GoogleTest (CMake keeps it for later runs)
#   PREFIX      where `make install` installs (default /usr/local)
#   DESTDIR     a staging directory that `make install` puts before PREFIX
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_ARGS ?=

.PHONY: all test debug tsan fuzz bench demo deb package package-test format format-check install clean \
	windows-test windows-package

all:
	cmake --preset default $(CMAKE_ARGS) && cmake --build --preset default

test:
	cmake --workflow --preset default

debug:
	cmake --workflow --preset debug

# Every test under ThreadSanitizer (build/tsan): the work beside the program, src/storage/concurrency.md.
tsan:
	cmake --workflow --preset tsan

fuzz:
	cmake --workflow --preset fuzz

# The Windows programs, cross-built with MinGW-w64 and tested under wine (build/mingw).
# Under load wine now and then fails to start a process (the test program, or a program a test
# runs), which then ends at once with nothing written: the preset runs a failed test up to three
# times, so that only a test that fails every time fails the target.
windows-test:
	cmake --workflow --preset mingw

# The Windows zip (build/mingw/dda-convert-*-windows-x86_64.zip).
windows-package:
	cmake --preset mingw && cmake --build --preset mingw && cd build/mingw && cpack -G ZIP

bench:
	cmake --preset bench && cmake --build --preset bench

demo: all
	sh tools/run_demo.sh build/default

# The Debian package alone (build/default/package).
deb: all
	cd build/default && cpack

# The Debian package and the Windows zip (build/mingw).
package: deb windows-package

# Installs the package, runs it on a sample data directory and removes it again: as root only.
package-test: deb
	sh tests/package/package_test.sh build/default

format:
	find src tests fuzz bench tools -name '*.cc' -o -name '*.h' | xargs clang-format -i

format-check:
	find src tests fuzz bench tools -name '*.cc' -o -name '*.h' | xargs clang-format --dry-run --Werror

# The programs stripped, as dda-convert and dda-roomgate, with their man pages and the users'
# README.
install: all
	DESTDIR='$(DESTDIR)' cmake --install build/default --strip --prefix '$(PREFIX)'

clean:
	rm -rf build demo
