# Thin wrapper over the CMake presets.
.PHONY: all test debug fuzz bench demo format format-check install clean windows-test windows-package

all:
	cmake --preset default && cmake --build --preset default

test:
	cmake --workflow --preset default

debug:
	cmake --workflow --preset debug

fuzz:
	cmake --workflow --preset fuzz

# The Windows programs, cross-built with MinGW-w64 and tested under wine (build/mingw).
windows-test:
	cmake --workflow --preset mingw

# The Windows zip (build/mingw/dda-convert-*-windows-x86_64.zip).
windows-package:
	cmake --preset mingw && cmake --build --preset mingw && cd build/mingw && cpack -G ZIP

bench:
	cmake --preset bench && cmake --build --preset bench

demo: all
	sh tools/run_demo.sh build/default

format:
	find src tests fuzz bench tools -name '*.cc' -o -name '*.h' | xargs clang-format -i

format-check:
	find src tests fuzz bench tools -name '*.cc' -o -name '*.h' | xargs clang-format --dry-run --Werror

install: all
	cmake --install build/default

clean:
	rm -rf build demo
