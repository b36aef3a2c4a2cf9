# clipscope: `make run` and `make test` do all the set-up on a fresh Debian 12.
BUILD ?= build
FILE ?= $(BUILD)/demo.wav
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Everything the programs, the tests and the package need (make test).
PACKAGES := qt6-base-dev libgtest-dev cmake g++ make xvfb xauth xdotool ffmpeg \
            fonts-dejavu-core sox locales \
            clang libclang-rt-14-dev libtsan2 llvm libfftw3-dev libmuparser-dev \
            libsqlite3-dev libpng-dev parallel libebur128-dev pkg-config \
            libavformat-dev libavcodec-dev libavutil-dev chromium chromium-sandbox \
            dpkg-dev file lintian desktop-file-utils bash-completion \
            libtag1-dev loudgain beets lame vorbis-tools opus-tools
# Of those, what only the tests, the sanitizer and fuzzing builds and the
# package need: `make run` installs the rest (RUN_PACKAGES), so that a
# library the programs come to need, added to PACKAGES, is installed by both.
TEST_ONLY_PACKAGES := libgtest-dev xvfb xauth xdotool sox locales \
            clang libclang-rt-14-dev libtsan2 llvm libfftw3-dev libmuparser-dev \
            parallel libebur128-dev chromium chromium-sandbox \
            dpkg-dev file lintian desktop-file-utils bash-completion loudgain beets \
            lame vorbis-tools opus-tools
RUN_PACKAGES := $(filter-out $(TEST_ONLY_PACKAGES),$(PACKAGES))
# Only the benchmarks need these: the origin check's and the accuracy
# corpus are rendered from them at benchmark time.
BENCH_PACKAGES := fluidsynth fluid-soundfont-gm timgm6mb-soundfont musescore-general-soundfont \
                  planetblupi-music-midi sonic-pi-samples espeak-ng lame mpg123 madplay twolame \
                  vorbis-tools opus-tools faad musepack-tools flac \
                  python3-numpy python3-scipy python3-matplotlib time
# What `make run` builds: the three programs, the scanner's decoder module and
# the demo recording; no test.
PROGRAM_TARGETS := clipscope clipscope-scan clipscope-repair clipscope_decodemodule demo
# Sub-makes (CMake's own included) print no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps run-deps bench-deps install-packages configure build programs run test install deb install-deb clean bench fuzz test-sanitize test-thread soak

all: build

# Without root and without sudo, a missing package stops make before
# anything runs, with one line that says what to do.
comma := ,
installed = $(shell dpkg-query -W -f='$${Status}' $(1) 2>/dev/null | grep -q "ok installed" && echo yes)
missingof = $(strip $(foreach p,$(1),$(if $(call installed,$(p)),,$(p))))
caninstall := $(shell [ "$$(id -u)" = 0 ] && echo root || command -v sudo 2>/dev/null)
ensure = $(if $(caninstall),,$(if $(call missingof,$(1)),$(error Missing packages: $(call missingof,$(1)). Run this as root$(comma) or install them first (as root: apt-get install $(call missingof,$(1))))))

deps:
	$(call ensure,$(PACKAGES))
	@$(MAKE) install-packages LIST="$(PACKAGES)"

run-deps:
	$(call ensure,$(RUN_PACKAGES))
	@$(MAKE) install-packages LIST="$(RUN_PACKAGES)"

bench-deps: deps
	@$(MAKE) install-packages LIST="$(BENCH_PACKAGES)"

# Installs what LIST names and is missing: as root directly, otherwise
# through sudo; without either it stops with one line saying what to do.
install-packages:
	@missing=""; for p in $(LIST); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	[ -z "$$missing" ] && exit 0; \
	if [ "$$(id -u)" = 0 ]; then sudo=""; \
	elif command -v sudo >/dev/null 2>&1; then sudo=sudo; \
	else echo "Missing packages:$$missing. Run this as root, or install them first (as root: apt-get install$$missing)." >&2; exit 1; fi; \
	echo "Installing:$$missing"; \
	log=$$(mktemp); \
	if $$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq >$$log 2>&1 && \
	   $$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends $$missing >>$$log 2>&1; \
	then rm -f $$log; else tail -n 20 $$log >&2; echo "apt-get failed; its whole output is in $$log" >&2; exit 1; fi

# A build folder made by `make run` has no tests (GoogleTest may not be
# there yet); `make test` switches them on in the same folder, which
# rebuilds nothing of the programs.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCLIPSCOPE_TESTS=OFF

configure:
	@grep -qs '^CLIPSCOPE_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCLIPSCOPE_TESTS=ON

build: deps
	@$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS)

programs:
	$(call ensure,$(RUN_PACKAGES))
	@$(MAKE) run-deps
	@$(MAKE) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAM_TARGETS)

run: programs
	./$(BUILD)/clipscope "$(FILE)"

# The suites build with warnings as errors (CLIPSCOPE_WERROR), which then
# stays on in their build folders: a warning in CI is a failure. The tests
# are switched on here, in a folder `make run` made without them too.
test: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCLIPSCOPE_TESTS=ON -DCLIPSCOPE_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD)

# The Debian package, $(BUILD)/clipscope_VERSION_ARCH.deb (CPack).
deb: build
	cd $(BUILD) && cpack -G DEB

# The package installed with apt: as root directly, otherwise through sudo.
install-deb: deb
	@deb=$$(ls -t $(BUILD)/clipscope_*.deb | head -n 1); \
	if [ "$$(id -u)" = 0 ]; then sudo=""; \
	elif command -v sudo >/dev/null 2>&1; then sudo=sudo; \
	else echo "Installing a package needs root: as root, run apt install $(CURDIR)/$$deb" >&2; exit 1; fi; \
	$$sudo apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "$(CURDIR)/$$deb"

# Benchmarks: an optimised build of their own, run one after the other.
bench: bench-deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DCLIPSCOPE_BENCH=ON -DCLIPSCOPE_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	cmake --build $(BUILD)-bench --target run-benchmarks

# libFuzzer targets, each for FUZZ_SECONDS (clang).
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCLIPSCOPE_FUZZ=ON -DCLIPSCOPE_TESTS=OFF -DFUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	cmake --build $(BUILD)-fuzz --target run-fuzzers

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# Optimised as the programs ship (the checks do not depend on -O0), so that
# the loudness meter's and the decoders' tests run in minutes, not hours.
test-sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIPSCOPE_SANITIZE=ON -DCLIPSCOPE_WERROR=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/sanitize/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS)

# The tests that run threads (the worker pool, the cache it shares, FFmpeg's
# decoder threads, the loudness meter and the report behind them) under
# ThreadSanitizer, the scanner program and its decoder module included.
# Only these are built: the windows run no thread of ours. Any report fails
# the test (exit status 66); tools/sanitize/tsan.supp says, one reason a
# line, which reports are the sanitizer not seeing FFmpeg's own
# synchronisation.
test-thread: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIPSCOPE_TSAN=ON -DCLIPSCOPE_WERROR=ON
	cmake --build $(BUILD)-tsan -j $(JOBS) --target thread-tests
	cd $(BUILD)-tsan && \
	  TSAN_OPTIONS=suppressions=$(CURDIR)/tools/sanitize/tsan.supp:second_deadlock_stack=1:halt_on_error=0 \
	  ctest --output-on-failure -j $(JOBS) -L threads

# The long runs: the window's random session for SOAK_SECONDS (30 minutes
# unless told), then the 4 GiB file, both under the sanitizers, in the
# sanitizer suite's build (same build type, so neither rebuilds the other's).
SOAK_SECONDS ?= 1800
SOAK_SEED ?= 1
SOAK_BUILD ?= $(BUILD)-asan
soak: deps
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLIPSCOPE_SANITIZE=ON
	cmake --build $(SOAK_BUILD) --target soak_test sizelimit_test -j $(JOBS)
	cd $(SOAK_BUILD) && QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 QT_LOGGING_RULES='qt.qpa.*=false' \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/sanitize/lsan.supp:print_suppressions=0 \
	  CLIPSCOPE_SOAK_SECONDS=$(SOAK_SECONDS) CLIPSCOPE_SOAK_SEED=$(SOAK_SEED) ./tests/faults/soak_test
	cd $(SOAK_BUILD) && GTEST_FILTER='*FourGiB*' ./tests/faults/sizelimit_test

clean:
	rm -rf $(BUILD)
