BUILD_DIR ?= build
WERROR ?= OFF
JOBS := $(shell nproc)

.PHONY: setup configure build test run bench bench-store clean

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIL_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/engine/main/zorvil-api ]; then \
	  exec $(BUILD_DIR)/engine/main/zorvil-api; \
	else \
	  echo "Built everything; the engine has no entry point yet."; \
	fi

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

bench-store: build
	@$(BUILD_DIR)/bench/bench_store

clean:
	rm -rf $(BUILD_DIR)
