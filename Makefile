# Thin wrapper over CMake. The two set-up commands are `make demo` and `make test`.
BUILD ?= build
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
WIN_BUILD ?= build-windows
WIN32_BUILD ?= build-windows32
# The native build that makes the Windows build's payload tools and the Linux
# transcripts its end-to-end test compares with.
WIN_HOST_BUILD ?= build-windows-host
WIN_TOOLCHAIN ?= cmake/toolchain-mingw-w64-x86_64.cmake
WIN32_TOOLCHAIN ?= cmake/toolchain-mingw-w64-i686.cmake
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := lwf_receive_fuzz msg_reply_fuzz command_line_fuzz standin_revision_fuzz
# Each target first installs the Debian packages its step needs and lacks
# (setup/debian-packages lists them by group); with all of them there it
# costs one dpkg query.
NEED := setup/install-missing

.PHONY: all build configure-program test test-sanitize demo demo-reset package fuzz bench clean \
        windows windows-host test-windows test-windows64 test-windows32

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

# The Windows builds, cross-compiled with MinGW-w64: the 64-bit program
# (statically linked) and simulator DLL in $(WIN_BUILD), the 32-bit ones
# (__stdcall, for a 32-bit VISA32.dll) in $(WIN32_BUILD), and a zip of each.
# The payload tools, and for the tests the Linux program the Windows ones
# are compared with, come from a native build of their own.
# $(call win_configure,BUILD_DIR,TOOLCHAIN)
win_configure = cmake -S . -B $(1) -DCMAKE_TOOLCHAIN_FILE=$(abspath $(2)) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ7_BENCH=OFF \
	  -DQ7_HOST_BUILD_DIR=$(abspath $(WIN_HOST_BUILD)) $(CMAKE_FLAGS)
# $(call wine_env,BUILD_DIR): Wine quiet, in the build tree's own prefix (a
# 64-bit prefix, which runs 32-bit programs as well).
wine_env = WINEPREFIX=$(abspath $(1))/wineprefix WINEDEBUG=-all

windows-host:
	@$(NEED) demo windows
	cmake -S . -B $(WIN_HOST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ7_TESTS=OFF -DQ7_BENCH=OFF
	cmake --build $(WIN_HOST_BUILD) -j $(JOBS) --target q7_standin_gen q7_payload_pack \
	  $(WIN_HOST_TARGETS)

# -win64.zip and -win32.zip, each in its build directory.
windows: windows-host
	$(call win_configure,$(WIN_BUILD),$(WIN_TOOLCHAIN)) -DQ7_TESTS=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake --build $(WIN_BUILD) --target package
	$(call win_configure,$(WIN32_BUILD),$(WIN32_TOOLCHAIN)) -DQ7_TESTS=OFF
	cmake --build $(WIN32_BUILD) -j $(JOBS)
	cmake --build $(WIN32_BUILD) --target package

# The suite cross-built (GoogleTest from Debian's sources) and run by ctest
# under Wine, once for each build: the 64-bit leg, then the 32-bit one (each
# is also a target of its own). A failed leg does not keep the other from
# running; each leg's time is printed at its end.
test-windows:
	@status=0; \
	  $(MAKE) --no-print-directory test-windows64 || status=1; \
	  $(MAKE) --no-print-directory test-windows32 || status=1; \
	  exit $$status

# $(call timed_leg,NAME,BUILD_DIR,TOOLCHAIN): one leg, its time printed at its end.
timed_leg = @start=$$(date +%s); status=0; \
	  $(MAKE) --no-print-directory windows-leg LEG_BUILD=$(2) LEG_TOOLCHAIN=$(3) || status=$$?; \
	  echo "== Windows $(1) leg: $$(( $$(date +%s) - start )) s, status $$status"; exit $$status

test-windows64:
	$(call timed_leg,64-bit,$(WIN_BUILD),$(WIN_TOOLCHAIN))

test-windows32:
	$(call timed_leg,32-bit,$(WIN32_BUILD),$(WIN32_TOOLCHAIN))

# One leg, in a private Wine prefix made in a step of its own. A prefix made
# before Wine's 32-bit loader was installed has no SysWOW64, and Debian's
# wine, which starts with that loader, cannot run anything in it: it is made
# anew. A persistent wineserver and Wine's services are started first with
# their output sent away: started by the first test, they would hold ctest's
# pipes open. Tests labelled "posix" are Linux's only.
.PHONY: windows-leg
windows-leg:
	$(MAKE) windows-host WIN_HOST_TARGETS="q7340romupdate q7_simvisa"
	$(call win_configure,$(LEG_BUILD),$(LEG_TOOLCHAIN)) -DQ7_TESTS=ON
	cmake --build $(LEG_BUILD) -j $(JOBS)
	test -f $(LEG_BUILD)/wineprefix/drive_c/windows/syswow64/kernel32.dll || \
	  { rm -rf $(LEG_BUILD)/wineprefix && \
	    $(call wine_env,$(LEG_BUILD)) WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1; }
	$(call wine_env,$(LEG_BUILD)) wineserver -w
	$(call wine_env,$(LEG_BUILD)) wineserver -p >/dev/null 2>&1 </dev/null
	$(call wine_env,$(LEG_BUILD)) wine cmd /c exit >/dev/null 2>&1 </dev/null
	status=0; $(call wine_env,$(LEG_BUILD)) ctest --test-dir $(LEG_BUILD) --output-on-failure -j $(JOBS) \
	  || status=$$?; $(call wine_env,$(LEG_BUILD)) wineserver -k >/dev/null 2>&1; exit $$status

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WIN_BUILD) $(WIN32_BUILD) \
	  $(WIN_HOST_BUILD)
