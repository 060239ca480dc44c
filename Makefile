# Thin driver over the CMake presets; CMake does the real work.
.PHONY: all build test demo format clean bench

all: build

build:
	cmake --preset default
	cmake --build --preset default

test: build
	ctest --preset default -j $$(nproc)

demo: build
	cmake --build --preset default --target demo

format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build

# The benchmark against plain OpenSSL; the library's dump goes to /dev/null, the report to the terminal.
bench: build
	./build/default/bench/orvane_bench
