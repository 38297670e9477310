# Thin wrapper over CMake. The two set-up commands are `make demo` and `make test`.
BUILD ?= build
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
WIN_BUILD ?= build-windows
# The native build that makes the Windows build's payload tools and the Linux
# transcripts its end-to-end test compares with.
WIN_HOST_BUILD ?= build-windows-host
WIN_TOOLCHAIN ?= cmake/toolchain-mingw-w64-x86_64.cmake
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := lwf_receive_fuzz msg_reply_fuzz command_line_fuzz standin_revision_fuzz
# Each target first installs the Debian packages its step needs and lacks
# (setup/debian-packages lists them by group); with all of them there it
# costs one dpkg query.
NEED := setup/install-missing

.PHONY: all build configure-program test test-sanitize demo demo-reset package fuzz bench clean \
        windows windows-host test-windows

all: build

# Everything, the tests and benchmarks included (they need GoogleTest; Google
# Benchmark is optional).
build:
	@$(NEED) demo test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ7_TESTS=ON -DQ7_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The same build directory without tests and benchmarks, for what needs only
# the program and the simulator: configuring it needs neither test library.
# Switching between the two costs a configure run; nothing is rebuilt.
configure-program:
	@$(NEED) demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ7_TESTS=OFF -DQ7_BENCH=OFF $(CMAKE_FLAGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	@$(NEED) demo test
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQ7_SANITIZE=ON -DQ7_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer needs clang; the whole tree is built with the sanitizers so that
# every library the targets link carries them. FUZZ_SECONDS is split evenly.
fuzz:
	@$(NEED) demo fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQ7_SANITIZE=ON -DQ7_TESTS=OFF -DQ7_BENCH=OFF -DQ7_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench:
	@$(NEED) demo bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQ7_TESTS=OFF -DQ7_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target lwf_transfer_bench update_bench crate_bench
	$(BENCH_BUILD)/bench/lwf_transfer_bench
	$(BENCH_BUILD)/bench/update_bench
	$(BENCH_BUILD)/bench/crate_bench

# An interactive update of the simulated module; its flash is kept in
# $(BUILD)/demo/module-state, so a second run finds it up to date. Builds only
# what it runs: the program, the simulator's libvisa.so (the wrapper is made
# when configuring).
demo: configure-program
	cmake --build $(BUILD) -j $(JOBS) --target q7340romupdate q7_simvisa
	mkdir -p $(BUILD)/demo
	$(BUILD)/q7340romupdate-sim

# Back to a freshly powered module of the older generation.
demo-reset:
	rm -f $(BUILD)/demo/module-state

# The Debian package, in $(BUILD), built with the hardening flags of
# dpkg-buildflags (CMakeLists.txt, Q7_HARDEN) and stripped as Debian strips.
package: configure-program
	@$(NEED) package
	cmake --build $(BUILD) -j $(JOBS) --target package

# The Windows build, cross-compiled with MinGW-w64: the program (statically
# linked) and the simulator's DLL in $(WIN_BUILD). The payload tools, and
# for the tests the Linux program the Windows one is compared with, come
# from a native build of their own.
WIN_CONFIGURE = cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(abspath $(WIN_TOOLCHAIN)) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ7_BENCH=OFF \
	  -DQ7_HOST_BUILD_DIR=$(abspath $(WIN_HOST_BUILD)) $(CMAKE_FLAGS)
WINE_ENV = WINEPREFIX=$(abspath $(WIN_BUILD))/wineprefix WINEDEBUG=-all

windows-host:
	@$(NEED) demo windows
	cmake -S . -B $(WIN_HOST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ7_TESTS=OFF -DQ7_BENCH=OFF
	cmake --build $(WIN_HOST_BUILD) -j $(JOBS) --target q7_standin_gen q7_payload_pack \
	  $(WIN_HOST_TARGETS)

windows: windows-host
	$(WIN_CONFIGURE) -DQ7_TESTS=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake --build $(WIN_BUILD) --target package

# The suite cross-built (GoogleTest from Debian's sources) and run by ctest
# under Wine, in a private Wine prefix made in a step of its own. A
# persistent wineserver and Wine's services are started first with their
# output sent away: started by the first test, they would hold ctest's pipes
# open. Tests labelled "posix" are Linux's only.
test-windows:
	$(MAKE) windows-host WIN_HOST_TARGETS="q7340romupdate q7_simvisa"
	$(WIN_CONFIGURE) -DQ7_TESTS=ON
	cmake --build $(WIN_BUILD) -j $(JOBS)
	test -d $(WIN_BUILD)/wineprefix/drive_c || \
	  $(WINE_ENV) WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
	$(WINE_ENV) wineserver -w
	$(WINE_ENV) wineserver -p >/dev/null 2>&1 </dev/null
	$(WINE_ENV) wine cmd /c exit >/dev/null 2>&1 </dev/null
	status=0; $(WINE_ENV) ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
	  $(WINE_ENV) wineserver -k >/dev/null 2>&1; exit $$status

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WIN_BUILD) $(WIN_HOST_BUILD)
