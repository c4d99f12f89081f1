# Kamvoral: `make run` sets up, builds and starts the server; `make test` runs the whole suite.
BUILD      ?= build
TEST_BUILD ?= build-test
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
ARGS       ?=

.PHONY: all setup build run test unit e2e bench fuzz soak clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kamvoral kamvoral-restore

run: build
	./$(BUILD)/kamvoral $(ARGS)

# The test build carries AddressSanitizer and UBSan; its binary also serves the browser tests.
$(TEST_BUILD)/kamvoral: setup
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAMVORAL_TESTS=ON -DKAMVORAL_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)

unit: $(TEST_BUILD)/kamvoral
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

e2e: $(TEST_BUILD)/kamvoral
	@KAMVORAL_BIN=$(CURDIR)/$(TEST_BUILD)/kamvoral node --test --test-concurrency=4 tests/e2e/

test: unit e2e

# Speed goals: every benchmark runs and prints its figures with their goals; the target fails
# when any goal was missed.
bench: build
	@cmake -S . -B $(BUILD) -DKAMVORAL_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target model_bench read_model_bench
	@missed=0; \
	bench/health.sh $(BUILD)/kamvoral || missed=1; \
	bench/static.sh $(BUILD)/kamvoral || missed=1; \
	bench/pages.sh $(BUILD)/kamvoral || missed=1; \
	bench/json_keys.sh $(BUILD)/kamvoral || missed=1; \
	node bench/bodies.mjs $(BUILD)/kamvoral || missed=1; \
	./$(BUILD)/bench/model_bench || missed=1; \
	./$(BUILD)/bench/read_model_bench || missed=1; \
	(ulimit -n 4096 && node bench/sse.mjs $(BUILD)/kamvoral) || missed=1; \
	node bench/decode.mjs $(BUILD)/kamvoral || missed=1; \
	node bench/threads.mjs $(BUILD)/kamvoral || missed=1; \
	node bench/reads.mjs $(BUILD)/kamvoral || missed=1; \
	(ulimit -n 4096 && node bench/live.mjs $(BUILD)/kamvoral) || missed=1; \
	node bench/tabs.mjs $(BUILD)/kamvoral || missed=1; \
	if [ $$missed -ne 0 ]; then echo "bench: a goal was missed" >&2; exit 1; fi

# Fuzzing every reader of outside input with libFuzzer under ASan and UBSan (clang): each target
# runs FUZZ_SECONDS (default 600), FUZZ_JOBS (default 4) at a time; FUZZ_TARGETS picks some.
# The seeds under tests/fuzz/corpus also run once in `make test`.
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= 4
FUZZ_TARGETS ?=
fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DKAMVORAL_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_TARGETS)

# The crash soak (ten SIGKILLs under writes, nothing acknowledged lost), the load soak (200 live
# tabs under page loads and writes), the upload soak (five 150 MB photos at once within 100 MB of
# resident memory), the slow-upload soak (a 6 MB photo at 200 KB/s taken, a stalled upload
# closed 15 s after its last byte, a trickle closed after 30 s), the decode soak (hostile photos,
# page turns and 150 MB scan bodies, each kind within 400 MB alone and 600 MB four at once), the
# descriptor soak (400 idle connections at 256 open files), the download soak (ten slow downloads
# of a 90 MB database within 40 MB more resident memory), the restore soak (a 178 MB restore
# while no /health waits a second) and the body soak (rounds of six 10 MB bodies of many small
# values or short rows within 400 MB, given back after), against the Release build.
soak: build
	@node tests/soak/crash.mjs $(BUILD)/kamvoral
	@(ulimit -n 4096 && node tests/soak/load.mjs $(BUILD)/kamvoral)
	@node tests/soak/uploads.mjs $(BUILD)/kamvoral
	@node tests/soak/slow-uploads.mjs $(BUILD)/kamvoral
	@node tests/soak/decodes.mjs $(BUILD)/kamvoral
	@(ulimit -n 4096 && node tests/soak/descriptors.mjs $(BUILD)/kamvoral)
	@node tests/soak/download.mjs $(BUILD)/kamvoral
	@node tests/soak/restore.mjs $(BUILD)/kamvoral
	@node tests/soak/bodies.mjs $(BUILD)/kamvoral

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD)

.PHONY: $(TEST_BUILD)/kamvoral
