# Kamvoral: `make run` sets up, builds and starts the server; `make test` runs the whole suite.
BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc)
ARGS       ?=

.PHONY: all setup build run test unit e2e bench clean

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
	./$(BUILD)/bench/model_bench || missed=1; \
	./$(BUILD)/bench/read_model_bench || missed=1; \
	(ulimit -n 4096 && node bench/sse.mjs $(BUILD)/kamvoral) || missed=1; \
	if [ $$missed -ne 0 ]; then echo "bench: a goal was missed" >&2; exit 1; fi

clean:
	rm -rf $(BUILD) $(TEST_BUILD)

.PHONY: $(TEST_BUILD)/kamvoral
