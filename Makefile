BUILD_DIR ?= build
WERROR ?= OFF
DEBUG_INFO ?= OFF
JOBS := $(shell nproc)

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= line temporal recur lead store generator http stdio syncframes \
  engine_reply

TSAN_DIR ?= build-tsan
# The tests whose code runs on several threads: the engine's pool, heap,
# HTTP server, whole-file work on the pool and shared read model, and the
# app's concurrency helpers, engine connection and snapshot reads, and the
# store's creates taken together.
TSAN_TESTS ?= pool_test heap_test api_http_server_test \
  record_parallel_whole_file_test check_parallel_test \
  core_async_test engine_backend_test engine_snapshot_reader_test \
  api_shared_reads_test taskquery_model_threads_test \
  store_create_together_test

.PHONY: setup configure build test run bench bench-store fuzz tsan clean

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIL_WERROR=$(WERROR) \
	  -DZORVIL_DEBUG_INFO=$(DEBUG_INFO) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# With a display (DISPLAY or WAYLAND_DISPLAY set) the main job is the Orvanta
# window, ARGS passed on; otherwise, or with ONLY_ENGINE=1, the engine on the
# default library. Standard output is the program's alone (the engine's
# --stdio carries JSON lines), so whatever the build prints goes to standard
# error. A new default library starts with the Inbox that new tasks go to.
ONLY_ENGINE ?=
run:
	@$(MAKE) --no-print-directory build >&2
	@if [ -z "$(ONLY_ENGINE)" ] && [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
	  exec $(BUILD_DIR)/app/main/Orvanta $(ARGS); \
	fi; \
	bin=$(BUILD_DIR)/engine/main/zorvil-api; \
	if [ ! -x "$$bin" ]; then \
	  echo "Built everything; the engine has no entry point yet."; exit 0; \
	fi; \
	if "$$bin" --paths-json | grep -q '"configured":false'; then \
	  dir="$${XDG_DATA_HOME:-$$HOME/.local/share}/Orvanta/Lists"; \
	  [ -d "$$dir" ] || mkdir -p -m 0700 "$$dir" || exit 1; \
	  if [ ! -e "$$dir/tasks.jsonl" ]; then \
	    (umask 077 && cp "$(CURDIR)/app/engine/starter-library.jsonl" "$$dir/tasks.jsonl" \
	      && chmod 0600 "$$dir/tasks.jsonl") || exit 1; \
	  fi; \
	  export ZORVIL_DIR="$$dir"; \
	fi; \
	exec "$$bin" $(ARGS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	@bash bench/process.sh $(BUILD_DIR)

bench-store: build
	@$(BUILD_DIR)/bench/bench_store

# libFuzzer targets under Clang's address and undefined-behaviour
# sanitizers, each run FUZZ_SECONDS in turn (not part of CI).
fuzz:
	@bash scripts/setup fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DZORVIL_FUZZ=ON -DZORVIL_DEBUG_INFO=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target zorvil_fuzz
	@bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# TSAN_TESTS built with ThreadSanitizer in TSAN_DIR and run; any report
# fails them. CI runs it after the tests.
tsan: setup
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZORVIL_TSAN=ON -DZORVIL_WERROR=$(WERROR) -DZORVIL_DEBUG_INFO=ON \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(TSAN_DIR) && \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -E '_NOT_BUILT$$|_xvfb$$'

clean:
	rm -rf $(BUILD_DIR)
