# Top-level commands. `make test` and `make run` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# -O2 -g1: line tables and function names for backtraces and profiles; the full debug
# information (-g) took a third of the compile time.
OPTIMIZATION ?= -O2 -g1 -DNDEBUG
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(OPTIMIZATION)" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(OPTIMIZATION)"
# The Windows build: cross-compiled with mingw-w64, its tests run under Wine.
WINDOWS_BUILD ?= build-windows

.PHONY: all deps configure build test native-test bench run clean windows-configure windows \
	windows-test install package windows-package \
	plate-model plant-model

all: build

# SKIP_DEPS=1: the packages were checked already (scripts/run-tests checks them once).
deps:
	@[ -n "$(SKIP_DEPS)" ] || scripts/install-deps

# ALL_TESTS=OFF (as `make test` builds it): the tree builds the product and the benchmarks but
# only the tests the sanitizer tree leaves out (label no-sanitize); the sanitizer tree runs the
# others.
ALL_TESTS ?= ON
configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DRECOGNIZER_ALL_TESTS=$(ALL_TESTS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Every stage in turn (native, sanitizers, fuzzing, Windows), each timed; the times are printed
# at the end, also when a stage fails.
test:
	@scripts/run-tests $(MAKE)

# The native suite alone (with ALL_TESTS=OFF, the tests labelled no-sanitize alone).
native-test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600

bench: build
	@scripts/run-benchmarks $(BUILD)

# The tool against the local recognition service (headless demonstration without a display).
run: build
	@scripts/run-tool $(BUILD)

clean:
	rm -rf $(BUILD)

# Installs the tool, the service, the menu entry, the icon, the manual pages and the systemd
# user units under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package: $(BUILD)/recognizer_VERSION_amd64.deb.
package: build
	@cd $(BUILD) && cpack -G DEB

# The Windows package: $(WINDOWS_BUILD)/recognizer-VERSION-win64.zip.
windows-package: windows
	@cd $(WINDOWS_BUILD) && cpack -G ZIP

# Retrains the plate reader and the plate finder (tools/plate-model/) into
# service/models/plate-reader.onnx (its calibration into plate-reader.tsv) and
# plate-finder.onnx with their fixed seeds, installing the training packages first; `make
# test` never trains. With REAL_PLATES=DIR, on the real plates of DIR too (and the reader
# calibrated on them); PLATE_MODELS=finder (or reader) trains only that one.
plate-model:
	@REAL_PLATES="$(REAL_PLATES)" PLATE_MODELS="$(PLATE_MODELS)" tools/plate-model/retrain

# Remakes the plant classifier (tools/plant-model/) into service/models/plant-classifier.onnx
# and .tsv from the shared backbone and photographs: make plant-model SHARED_PLANTS=DIR
# (SHARED_PLATES, the car photographs the thresholds are chosen on, defaults to
# DIR/../plates-real).
SHARED_PLANTS ?= ../shared/plants
SHARED_PLATES ?= $(SHARED_PLANTS)/../plates-real
plant-model:
	@tools/plant-model/retrain $(SHARED_PLANTS) $(SHARED_PLATES)

# Hardening: the native suite again under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (without the benchmarks, and without the tests labelled no-sanitize), and the
# libFuzzer targets of tests/fuzz/ in a tree of their own.
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 15
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
# Coverage for libFuzzer in every library a target links; the targets add -fsanitize=fuzzer.
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer \
	-fno-sanitize-recover=all

.PHONY: sanitize-build sanitize-test fuzz-build fuzz-test fuzz tsan-build tsan-test

# ThreadSanitizer over the recognition service where it runs concurrently (label races: the
# ServiceTest suite in one process against one service, answering requests at once, on kept
# connections, through its recognition workers), in a tree of its own where only the service
# and that test are built. Every service test runs under AddressSanitizer too; those that only
# repeat single-threaded paths (options, keys, parsing) are not run again here. A race ends the
# service (or the test) with status 66, so the test fails.
TSAN_BUILD ?= build-tsan
TSAN_FLAGS = -fsanitize=thread -fno-omit-frame-pointer
TSAN_TARGETS = recognition-service service_test

tsan-build: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECOGNIZER_RACES=ON \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPTIMIZATION)" \
		-DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPTIMIZATION)" \
		-DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" >/dev/null
	@cmake --build $(TSAN_BUILD) -j$(JOBS) --target $(TSAN_TARGETS)

tsan-test: tsan-build
	@cd $(TSAN_BUILD) && \
		TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitize/tsan.supp \
		ctest --output-on-failure -j$(JOBS) --timeout 900 -L races

# -O1 -g1, as the sanitizers' own documentation suggests: reports keep their lines and function
# names, and the tree compiles with about 40 % less processor time than at -O2 -g.
SANITIZE_OPTIMIZATION = -O1 -g1 -DNDEBUG

# clang compiles this tree in about 60 % of g++'s processor time; the other trees keep g++.
sanitize-build: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECOGNIZER_SANITIZE=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPTIMIZATION)" \
		-DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPTIMIZATION)" \
		-DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)

sanitize-test: sanitize-build
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:suppressions=$(CURDIR)/tests/sanitize/asan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp \
		ctest --output-on-failure -j$(JOBS) --timeout 900 -LE no-sanitize

fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -DRECOGNIZER_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz-targets

# The committed corpus replayed once (CTest, label fuzz), then each target fuzzed for a while.
fuzz-test: fuzz-build
	@cd $(FUZZ_BUILD) && ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j$(JOBS) -L fuzz
	@scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS)

fuzz: fuzz-build
	@scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The Windows tests use the native service and test servers from $(BUILD), so build that first.
windows-configure: deps
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_FLAGS) \
		-DRECOGNIZER_NATIVE_BUILD=$(abspath $(BUILD)) >/dev/null

windows: windows-configure
	@cmake --build $(WINDOWS_BUILD) -j$(JOBS)

windows-test: build windows
	@cd $(WINDOWS_BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600
