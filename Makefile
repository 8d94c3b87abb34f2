# SPDX-License-Identifier: GPL-3.0-or-later
# Two commands for a new user: `make demo` and `make test`.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# make install: where the programs go (DESTDIR stages them elsewhere, as packagers do).
PREFIX     ?= /usr/local

.PHONY: all build deps test unit asan demo network-demo bench network-bench fuzz clean install deb

all: build

deps:
	@sh scripts/deps.sh

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# Unit tests, sanitizer build of the unit tests, then the end-to-end tests.
test: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cmake -S . -B $(BUILD_ASAN) -DMORAVINE_SANITIZE=ON -DMORAVINE_BENCH=OFF -DMORAVINE_PROGRAMS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target moravine_tests moravine_fuzz_replay
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -L e2e

install: deps build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/moravine_<version>_<arch>.deb, installed under /usr.
deb: deps build
	cd $(BUILD) && cpack -G DEB

# Extra keys for the station: make demo ARGS='NB=2000 DBMIN=-100'.
ARGS ?=
demo: deps build
	sh scripts/demo.sh $(BUILD) $(ARGS)

# Three simulated stations, a local broker and moravine-fix's map (NETWORK_SECONDS long).
NETWORK_SECONDS ?= 60
network-demo: deps build
	/usr/bin/python3 scripts/network_demo.py $(BUILD) $(NETWORK_SECONDS)

# The station beside its yardsticks in one run: offline against the scipy script,
# the transform against FFTW alone, the live CPU and the peak memory (medians).
bench: deps build
	/usr/bin/python3 bench/speed.py $(BUILD)

# moravine-fix under 1,000 synthetic stations through a private mosquitto (NETWORK_BENCH_SECONDS long),
# without and with the live web map side by side.
NETWORK_BENCH_SECONDS ?= 60
network-bench: deps build
	/usr/bin/python3 bench/network_scale.py $(abspath $(BUILD)) --seconds $(NETWORK_BENCH_SECONDS) --http

# Every fuzz target (or those in FUZZ_TARGETS) for FUZZ_SECONDS, FUZZ_JOBS at a
# time, seeded with the committed corpora; findings land in $(BUILD_FUZZ)/findings/.
fuzz: deps
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DMORAVINE_FUZZ=ON -DMORAVINE_PROGRAMS=OFF \
	  -DMORAVINE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_programs
	sh scripts/fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS) "$(FUZZ_TARGETS)"

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
