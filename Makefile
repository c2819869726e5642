# make run       — install what is missing, build and start Lumidex
# make test      — install what is missing, build and run every test
# make install   — build and install Lumidex for this user (PREFIX=~/.local),
#                  with its menu entry, icons and a start at login
# make uninstall — take away what `make install` put under PREFIX
# make package   — build lumidex_VERSION_ARCH.deb, a Debian package of Lumidex
#                  installed under /usr, here
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
PACKAGE_BUILD_DIR ?= build-package
PACKAGE_DIR ?= .

.PHONY: all deps configure build programs test run install uninstall package clean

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
	@$(BUILD_DIR)/app/lumidex

install: programs
	@cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	@cmake -DPREFIX="$(PREFIX)" -P cmake/Uninstall.cmake

# A Release build of its own, every setting given, so that nothing a developer
# set in it (a sanitizer, a prefix) reaches the package. CPack installs it
# under /usr into a folder of its own and packs that with root as the owner of
# every file; umask 022 keeps the files readable by all, as a package's are.
package: deps
	@cmake -S . -B $(PACKAGE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
		-DLUMIDEX_SANITIZE=OFF -DLUMIDEX_BUILD_UI=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS) --target lumidex lumidex-cli
	@rm -f $(PACKAGE_BUILD_DIR)/lumidex_*.deb
	@cd $(PACKAGE_BUILD_DIR) && umask 022 && cpack >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
	@mkdir -p $(PACKAGE_DIR) && rm -f $(PACKAGE_DIR)/lumidex_*.deb
	@cp $(PACKAGE_BUILD_DIR)/lumidex_*.deb $(PACKAGE_DIR)/
	@echo "$$(cd $(PACKAGE_DIR) && ls lumidex_*.deb)"

clean:
	rm -rf $(BUILD_DIR) $(PACKAGE_BUILD_DIR)
