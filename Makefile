# make run       — install what is missing, build and start Lumidex
# make test      — install what is missing, build and run every test
# make install   — build and install Lumidex for this user (PREFIX=~/.local),
#                  with its menu entry, icons and a start at login
# make uninstall — take away what `make install` put under PREFIX
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local

.PHONY: all deps configure build programs test run install uninstall clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The two programs alone, without the tests.
programs: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lumidex lumidex-cli

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target lumidex
	@$(BUILD_DIR)/ui/lumidex

install: programs
	@cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	@cmake -DPREFIX="$(PREFIX)" -P cmake/Uninstall.cmake

clean:
	rm -rf $(BUILD_DIR)
