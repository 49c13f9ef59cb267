# Front door of the build. Every target installs missing Debian packages first.
#   make run         release build, then telmond in console mode on ./data
#   make test        ASan/UBSan build and every test (what CI runs)
#   make bench       release build of the benchmarks, then runs them
#   make fuzz-smoke  libFuzzer targets, each for FUZZ_SECONDS
#   make test-tsan   ThreadSanitizer build, runs the tests named *threads*

JOBS        ?= $(shell nproc)
# The tests wait on peers and timers more than they compute (on two cores a
# run keeps them half busy), so twice as many run at once as there are cores.
TEST_JOBS   ?= $(shell echo $$(( 2 * $(JOBS) )))
BUILD       ?= build
DATA_DIR    ?= $(CURDIR)/data
FUZZ_SECONDS ?= 10
CMAKE_GEN   := -G Ninja

.PHONY: all deps release run test test-build bench fuzz fuzz-smoke test-tsan clean

all: release

deps:
	@scripts/install-deps.sh

$(BUILD)/release/build.ninja: | deps
	cmake $(CMAKE_GEN) -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -g -DNDEBUG" -DPBX_TESTS=OFF -DPBX_BENCH=ON

release: deps $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release --target telmond -j $(JOBS)

run: release
	@mkdir -p -m 0700 $(DATA_DIR)
	$(BUILD)/release/telmond --dir $(DATA_DIR) --no-daemon

# -g1: line tables are all the sanitizers' reports need, and the test build
# compiles a tenth faster than with full debug information.
$(BUILD)/test/build.ninja: | deps
	cmake $(CMAKE_GEN) -S . -B $(BUILD)/test -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DPBX_SANITIZE=asan

# The libraries, the test files and the fuzz targets compile in batches of
# files: first the check (a few seconds) that no name a file keeps to itself
# reaches another file of its batch.
test-build: deps $(BUILD)/test/build.ninja
	scripts/check-unity-names.sh
	cmake --build $(BUILD)/test -j $(JOBS)

test: test-build
	cd $(BUILD)/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(TEST_JOBS) --no-tests=error

bench: release
	cmake --build $(BUILD)/release -j $(JOBS)
	@for b in $(BUILD)/release/*_bench; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

$(BUILD)/fuzz/build.ninja: | deps
	CC=clang CXX=clang++ cmake $(CMAKE_GEN) -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DPBX_FUZZ=ON -DPBX_TESTS=OFF

fuzz: deps $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS)

# Every target runs, also after one has failed; the seeds of a target are
# fuzz/corpus/<target name>/. Fails at the end when any target failed.
fuzz-smoke: fuzz
	@found=0; failed=""; for f in $(BUILD)/fuzz/*_fuzz; do [ -x "$$f" ] || continue; found=1; \
	  name=$$(basename $$f); corpus=$$(mktemp -d); log=$$(mktemp); \
	  if [ -d fuzz/corpus/$$name ]; then cp -r fuzz/corpus/$$name/. $$corpus/; \
	  else echo "fuzz-smoke: $$name has no seeds (no fuzz/corpus/$$name)"; fi; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  if ! $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$corpus >$$log 2>&1; then \
	    tail -n 60 $$log; failed="$$failed $$name"; \
	  else grep -E '^stat::number_of_executed_units' $$log || true; fi; \
	  rm -rf $$corpus $$log; done; \
	  for d in fuzz/corpus/*/; do [ -d "$$d" ] || continue; n=$$(basename $$d); \
	    [ -f fuzz/$$n.cpp ] || { echo "fuzz-smoke: fuzz/corpus/$$n belongs to no target"; failed="$$failed $$n"; }; done; \
	  [ $$found = 1 ] || echo "fuzz-smoke: no fuzz targets yet"; \
	  if [ -n "$$failed" ]; then echo "fuzz-smoke: failed:$$failed"; exit 1; fi

$(BUILD)/tsan/build.ninja: | deps
	cmake $(CMAKE_GEN) -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DPBX_SANITIZE=tsan

test-tsan: deps $(BUILD)/tsan/build.ninja
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --no-tests=error

clean:
	rm -rf $(BUILD)
