# Thin driver over the CMake presets; CMake does the real work.
.PHONY: all build test demo format clean bench shared test-shared consumer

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

# The same tree as a shared library, and the suite against it.
shared:
	cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
	  -DORVANE_WARNINGS_AS_ERRORS=ON
	cmake --build build/shared

test-shared: shared
	ctest --test-dir build/shared -j $$(nproc) --output-on-failure

# Installs the static and the shared build into temporary prefixes and builds host projects against them.
consumer: build shared
	tests/consumer/run.sh build/default
	tests/consumer/run.sh build/shared
