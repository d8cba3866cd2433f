# Front door of the build.  `make` configures and builds into build/;
# `make check` builds and runs every test, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan/);
# `make demo` runs the round trip against the MCI Mail service stand-in;
# `make crash-test` runs the crash campaign of docs/reliability.md.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# The inner build need not announce every directory it enters.
MAKEFLAGS += --no-print-directory

DEB_PACKAGES = cmake g++ make pkg-config libgtest-dev libgmock-dev libncurses-dev \
               libsqlite3-dev clang libclang-rt-14-dev tmux util-linux

.PHONY: all build deps check check-fast check-asan demo bench crash-test clean

all: build

# Installs the Debian packages the build needs when any is missing.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q $$missing; \
	fi; \
	if ! command -v node >/dev/null || ! command -v npm >/dev/null; then \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  command -v node >/dev/null || DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q nodejs; \
	  command -v npm >/dev/null || DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q npm; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

check-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPNMCI_SANITIZE=ON $(CMAKE_ARGS)

check-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-sanitize

check: check-fast check-asan

demo: build
	tools/demo.sh $(BUILD)

bench: build
	tools/bench.sh $(BUILD)

# The crash campaign (docs/reliability.md); not part of `make check`.
crash-test: build
	tools/crash_test.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
