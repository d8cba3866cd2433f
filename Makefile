# Front door of the build.  `make` configures and builds into build/;
# `make check` builds and runs every test, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan/);
# `make demo` runs the round trip against the MCI Mail service stand-in;
# `make fuzz` runs every libFuzzer target (every test labelled fuzz) for
# FUZZ_SECONDS each, FUZZ_JOBS at a time, at the lowest priority.
# `make install [PREFIX=/usr/local] [DESTDIR=...]` installs stripped programs,
# man pages, systemd units and docs; `make deb` builds the Debian package
# into build/deb/.
# `make demo-internet` the round trip over a real Postfix and Dovecot.
# `make crash-test` runs the crash campaign of docs/reliability.md.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
FUZZ_SECONDS ?= 300
FUZZ_JOBS  ?= 3

# The inner build need not announce every directory it enters.
MAKEFLAGS += --no-print-directory

DEB_PACKAGES = cmake g++ make pkg-config libgtest-dev libgmock-dev libncurses-dev \
               libsqlite3-dev libssl-dev openssl clang libclang-rt-14-dev tmux util-linux \
               dpkg-dev fakeroot mandoc groff-base systemd \
               libcurl4-openssl-dev libgmime-3.0-dev libxml2-dev media-types postfix dovecot-imapd python3

.PHONY: all build deps check check-fast check-asan demo demo-internet bench fuzz crash-test install deb clean

all: build

# Installs the Debian packages the build needs when any is missing.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  echo "postfix postfix/main_mailer_type select No configuration" | $$SUDO debconf-set-selections; \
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

fuzz: build
	PNMCI_FUZZ_SECONDS=$(FUZZ_SECONDS) nice -n 19 \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(FUZZ_JOBS) -L '^fuzz$$'

# The mail servers switch to users of their own: the demo runs as root
# (through sudo when started by another user).
demo-internet: build
	@if [ "$$(id -u)" = 0 ]; then tools/demo_internet.sh $(BUILD); \
	else sudo tools/demo_internet.sh $(BUILD); fi

bench: build
	tools/bench.sh $(BUILD)

# DESTDIR comes from the command line or the environment and reaches cmake
# through the environment.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip --prefix $(PREFIX)

deb: build
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/deb

# The crash campaign (docs/reliability.md); not part of `make check`.  It
# runs the programs with test hooks of test-bin/ and test-dist/.
crash-test: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target test_dist mhs mcimaild
	tools/crash_test.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
