# SPDX-License-Identifier: Apache-2.0
# Thin driver over the CMake presets; CMake does the real work.
.PHONY: all deps build test demo format clean bench shared test-shared consumer interop

all: build

# Every target first checks the Debian packages it needs (deps/*.txt): as root it installs what is
# missing, otherwise it stops before CMake with the one `sudo apt-get install` line.
CHECK_DEPS = @deps/check --for "make $@"

# `make deps`: only that step, for what `make demo` and `make test` need.
deps:
	$(CHECK_DEPS) build test

# The whole tree, the test suite included.
CONFIGURE_AND_BUILD = cmake --preset default -DORVANE_BUILD_TESTS=ON && cmake --build --preset default
# The demo and the benchmark need no test packages: a first configure leaves the suite out (a later
# `make test` turns it on; an existing build directory keeps what it has).
CONFIGURE_NO_TESTS = cmake --preset default $(if $(wildcard build/default/CMakeCache.txt),,-DORVANE_BUILD_TESTS=OFF)

build:
	$(CHECK_DEPS) build test
	$(CONFIGURE_AND_BUILD)

# A skipped test is listed after the run with its reason ("mknod needs root"), whatever the outcome,
# from the run's JUnit record (CTest's own log calls a test that exits with its SKIP_RETURN_CODE passed).
SKIP_RECORD = --output-junit Testing/Temporary/LastTest.junit.xml
test:
	$(CHECK_DEPS) build test
	$(CONFIGURE_AND_BUILD)
	ctest --preset default -j $$(nproc) $(SKIP_RECORD); status=$$?; tests/skip_reasons.py build/default; exit $$status

demo:
	$(CHECK_DEPS) build
	$(CONFIGURE_NO_TESTS)
	cmake --build --preset default --target demo

format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build

# The benchmark against plain OpenSSL, then C_Sign through the PKCS#11 module against Sign, then the
# tool's cert issue against its sign; the library's dump goes to /dev/null, the report to the terminal.
bench:
	$(CHECK_DEPS) build bench
	$(CONFIGURE_NO_TESTS)
	cmake --build --preset default --target orvane_bench
	./build/default/bench/orvane_bench
	if [ -x build/default/bench/orvane_pkcs11_bench ]; then ./build/default/bench/orvane_pkcs11_bench; fi
	if [ -x build/default/tools/orvane ]; then bench/tool_cert.sh build/default/tools/orvane; fi

# The signing host over SSH, as root (it starts an sshd of its own on 127.0.0.1): C_Sign on the host
# against one and eight remote clients through p11-kit's remoting, and the signature log on tmpfs and
# on disk against none (doc/performance.md).
.PHONY: bench-signing-host
bench-signing-host: build
	bench/signing_host.sh build/default/pkcs11/liborvane-pkcs11.so build/default/tools/orvane tests/data

# The same tree as a shared library, and the tests whose programs link it: the C interface test, the
# tool's tests and Python (the rest of the suite links the library's objects directly, as in build/default).
SHARED_TESTS ?= ^c_api_(protected_material_)?test$$|(^|/)Tool[A-Za-z]*Test\.|^Python$$
# Not the tool's two scale tests: their minutes go to RSA and file I/O over 50,000 files and to killed
# runs, the same code however the library is linked (make test runs them).
SHARED_EXCLUDE ?= ^ToolScaleTest\.(FiftyThousandListedFiles|EverySignatureFileIsAbsentOldOrWholeNew)
shared:
	$(CHECK_DEPS) build test
	cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
	  -DORVANE_WARNINGS_AS_ERRORS=ON
	cmake --build build/shared

test-shared: shared
	ctest --test-dir build/shared -j $$(nproc) --output-on-failure -R '$(SHARED_TESTS)' \
	  $(if $(SHARED_EXCLUDE),-E '$(SHARED_EXCLUDE)') $(SKIP_RECORD); status=$$?; \
	  tests/skip_reasons.py build/shared; exit $$status

# The clients of the interop checks: the Debian packages of deps/interop.txt and Node's jose.
.PHONY: interop-clients
interop-clients:
	$(CHECK_DEPS) interop
	cd tests/interop/node && npm ci --no-audit --no-fund

# The JOSE interop checks with Node's jose as well as the Python JOSE libraries (make test runs the
# Node check only where tests/interop/node/node_modules exists; here it must run), and the PKCS#11
# module with the clients of deps/interop.txt (skipped by make test where they are missing).
interop: build interop-clients
	ORVANE_REQUIRE_INTEROP=1 ctest --preset default -R '^Python$$|^PythonJwtInterop$$|^Pkcs11Interop$$|^CertificateInterop$$' --output-on-failure

# Installs the static and the shared build into temporary prefixes and builds host projects against them.
consumer: build shared
	tests/consumer/run.sh build/default
	tests/consumer/run.sh build/shared

# Assurance checks; each uses its own build directory under build/. JOBS bounds build and test parallelism.
JOBS ?= $(shell nproc)
# Tests that the valgrind run leaves out (a regex on test names): fresh RSA-2048 key generation takes
# minutes under valgrind and runs under AddressSanitizer's leak check instead, and so do the tests named
# *AtFullCost (scrypt with the default parameters or at its 256 MiB bound; the same code runs with cheap
# ones), and so does the batch test at the chunk boundary (2049 private-key operations, over ten minutes
# under valgrind; small batches run under valgrind in the other batch tests). The tool's flat-memory
# test measures the peak resident size of its child, which valgrind's own memory would swamp; its
# 50,000-file and kill tests spend their minutes in the tool, which runs outside valgrind. The three
# tool tests of passphrases run the tool only with passphrases (outside valgrind, see .ci/memcheck),
# and read what it wrote with scrypt at its default cost: about a minute of valgrind for each reading
# (the library's tests run the same readings with cheap parameters), and so does the C test of the
# passphrase-protected file. Scripts, CMake and Python tests are left out by .ci/memcheck itself: they
# run none of our code under valgrind. The allocation-failure sweep runs its programs natively (valgrind's
# allocator would keep the shim from failing any allocation), some 11,500 of them (the tool, the C
# interface, the PKCS#11 module): nothing to check under valgrind.
MEMCHECK_EXCLUDE ?= ^MallocFailureTest\.|^GenerateKeyMaterialTest\.|AtFullCost$$|^BatchTest\.EachChunkLoadsTheKeyOnce$$|^ToolTest\.MemoryStaysFlatWhateverTheInputSize$$|^ToolScaleTest\.(FiftyThousand|EverySignatureFile)|^ToolTest\.(PassphraseFilesAndDescriptorsReadTheSameBytesAlike|PassphraseProtectedMaterialSignsVerifiesAndChangesItsPassphrase|AsksForPassphrasesOnTheTerminalWithoutEcho)$$|^c_api_protected_material_test$$
# Tests that `make tsan` runs (a regex for ctest -R; empty: the whole suite): the tests that start
# threads, or start a program that does (the tool with -j). Such a test says so in its name (Concurrent,
# Thread, Parallel, EveryJobCount, EachWorker).
TSAN_TESTS ?= Concurren|Thread|Parallel|^c_api_test$$|ReaderDuringSaves|EveryJobCount|EachWorker
# Seconds each fuzzer runs in `make fuzz`.
FUZZ_SECONDS ?= 10
.PHONY: sanitize asan tsan tidy fuzz memcheck

sanitize: asan tsan

asan:
	$(CHECK_DEPS) build test assurance
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan:
	$(CHECK_DEPS) build test assurance
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) $(if $(TSAN_TESTS),-R '$(TSAN_TESTS)')

tidy: build
	$(CHECK_DEPS) assurance
	.ci/tidy build/default $(JOBS)

# The fuzz targets are built in the asan build (after `make asan`, already there).
fuzz:
	$(CHECK_DEPS) build assurance
	cmake --preset asan
	cmake --build --preset asan --target fuzzers -j $(JOBS)
	.ci/fuzz build/asan $(FUZZ_SECONDS) $(JOBS)

memcheck: build
	$(CHECK_DEPS) assurance
	MEMCHECK_EXCLUDE='$(MEMCHECK_EXCLUDE)' .ci/memcheck build/default $(JOBS)

# Debian packages (debian/): built from a copy of the tree in build/deb/, so that the .deb files land
# there and debhelper's work files stay out of the source tree.
DEB_SOURCE := build/deb/orvane
.PHONY: deb deb-check
# Debian's own tools, as a clean build system has them: pybuild runs the python3 it finds first, which must
# be the system's, not one installed elsewhere on PATH (pyenv, a virtualenv).
DEB_PATH := /usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin
deb:
	$(CHECK_DEPS) build packaging
	rm -rf build/deb && mkdir -p $(DEB_SOURCE)
	tar -c --exclude=./build --exclude=./.git . | tar -x -C $(DEB_SOURCE)
	cd $(DEB_SOURCE) && PATH=$(DEB_PATH) dpkg-buildpackage -b -us -uc -j$(JOBS)
	lintian --fail-on error --profile debian build/deb/*.changes
	ls build/deb/*.deb

# The packages built with `make deb` on a fresh Debian 12 root file system, installed there and used
# through CMake, pkg-config, the tool and p11-kit; after `make deb`, compared with the packages made here.
deb-check:
	$(CHECK_DEPS) packaging
	tests/deb/fresh_root_check.sh $(wildcard build/deb)
