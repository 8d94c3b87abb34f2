# Two commands for a new user: `make demo` and `make test`.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build deps test unit asan demo bench clean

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
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target moravine_tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -L e2e

demo: deps build
	sh scripts/demo.sh $(BUILD)

# The DSP benchmarks beside FFTW, then the speed table of the whole programs.
bench: deps build
	$(BUILD)/moravine_bench
	/usr/bin/python3 bench/throughput.py $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
