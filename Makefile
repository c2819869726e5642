# make run  — install what is missing, build and start Lumidex
# make test — install what is missing, build and run every test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run install clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@$(BUILD_DIR)/ui/lumidex

clean:
	rm -rf $(BUILD_DIR)
