# Front door of the build.  `make` configures and builds into build/;
# `make check` builds and runs every test, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan/);
# `make demo` runs the round trip against the MCI Mail service stand-in;
# `make fuzz` runs every libFuzzer target (every test labelled fuzz) for
# FUZZ_SECONDS each, FUZZ_JOBS at a time, at the lowest priority.
# `make install [PREFIX=/usr/local] [DESTDIR=...]` installs stripped programs,
# man pages, systemd units and docs; `make deb` builds the Debian package
# into build/deb/ and runs lintian over it.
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

# The Debian packages, one a line, by what needs them.  Each target installs
# only the missing ones of the lists it needs (as root, else through sudo).
# What the build needs (the Internet engine's libcurl and GMime included):
DEB_PACKAGES = \
  cmake \
  g++ \
  make \
  pkg-config \
  libgtest-dev \
  libgmock-dev \
  libncurses-dev \
  libsqlite3-dev \
  libssl-dev \
  openssl \
  libcurl4-openssl-dev \
  libgmime-3.0-dev \
  libxml2-dev \
  media-types
# The fuzz targets (built with the rest when clang is here).
DEB_FUZZ_PACKAGES = \
  clang \
  libclang-rt-14-dev
# What the tests use beyond the build, the fuzz targets and the package
# tools: the terminal tests, the checks of the man pages and the units, the
# mail servers' helper (node and npm come apart: see deps-test).
DEB_TEST_PACKAGES = \
  tmux \
  util-linux \
  mandoc \
  groff-base \
  systemd \
  python3
# What `make deb` needs beyond the build: the package tools and lintian.
DEB_PACKAGE_TOOLS = \
  dpkg-dev \
  fakeroot \
  lintian
# The mail servers: only `make demo-internet` and the tests that start a
# Postfix and a Dovecot of their own need them.  Postfix conflicts with every
# other mail server: on a machine that has one they are not installed (the
# tests that need them skip, `make demo-internet` stops and says why).
DEB_MAIL_SERVERS = \
  postfix \
  dovecot-imapd

.PHONY: all build deps deps-fuzz deps-test deps-deb deps-mail check check-fast check-asan demo demo-internet bench fuzz crash-test install deb clean

all: build

# $(call install-missing,PACKAGES): installs those of PACKAGES that are not
# installed; Postfix, when among them, is told to configure nothing.
define install-missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  case " $$missing " in *" postfix "*) \
	    echo "postfix postfix/main_mailer_type select No configuration" | $$SUDO debconf-set-selections;; \
	  esac; \
	  $$SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q $$missing; \
	fi
endef

# What the build needs.
deps:
	$(call install-missing,$(DEB_PACKAGES))

deps-fuzz: deps
	$(call install-missing,$(DEB_FUZZ_PACKAGES))

deps-deb: deps
	$(call install-missing,$(DEB_PACKAGE_TOOLS))

# What the tests need (the packaging tests build and lint the package).
# Node.js runs the terminal tests' screen reader; a machine may carry a
# Node.js of its own that already brings npm (and conflicts with Debian's
# npm package): only what is missing is installed.  The mail servers come
# last, and not beside another mail server.
deps-test: deps-fuzz deps-deb
	$(call install-missing,$(DEB_TEST_PACKAGES))
	@if ! command -v node >/dev/null || ! command -v npm >/dev/null; then \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  command -v node >/dev/null || DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q nodejs; \
	  command -v npm >/dev/null || DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q npm; \
	fi
	@if other=$$(tools/other_mta.sh); then \
	  echo "This machine's mail server is $$other: Postfix and Dovecot are not installed over it," \
	       "and the tests that need them are skipped."; \
	else $(MAKE) deps-mail; fi

# The mail servers, never over another one.
deps-mail:
	@if other=$$(tools/other_mta.sh); then \
	  echo "make: this machine's mail server is $$other; the Internet demo needs Postfix," \
	       "which would replace it: not installed." >&2; exit 1; \
	fi
	$(call install-missing,$(DEB_MAIL_SERVERS))

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

# A build folder configured before libcurl and GMime (or clang) were here
# would go on building without the Internet engine (or the fuzz targets):
# it is configured again once they are.  A build without the Internet engine
# says so at its end.
build: deps $(BUILD)/CMakeCache.txt
	@if ! grep -q '^PNINET_DEPS_FOUND:INTERNAL=1$$' $(BUILD)/CMakeCache.txt && \
	    pkg-config --exists libcurl gmime-3.0 2>/dev/null; then \
	  echo "libcurl and GMime are installed now: configuring $(BUILD) again for the Internet engine"; \
	  cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null || exit 1; \
	fi; \
	if grep -q '^PNMCI_CLANGXX:FILEPATH=.*NOTFOUND$$' $(BUILD)/CMakeCache.txt && command -v clang++ >/dev/null; then \
	  echo "clang is installed now: configuring $(BUILD) again for the fuzz targets"; \
	  cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null || exit 1; \
	fi
	cmake --build $(BUILD) -j $(JOBS)
	@grep -q '^PNINET_DEPS_FOUND:INTERNAL=1$$' $(BUILD)/CMakeCache.txt || \
	  echo "make: the Internet engine $(BUILD)/dist/PNINET.OVR was not built:" \
	       "libcurl and GMime were not found (libcurl4-openssl-dev, libgmime-3.0-dev)" >&2

check-fast: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPNMCI_SANITIZE=ON $(CMAKE_ARGS)

check-asan: deps-test $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-sanitize

check: check-fast check-asan

demo: build
	tools/demo.sh $(BUILD)

fuzz: deps-fuzz build
	PNMCI_FUZZ_SECONDS=$(FUZZ_SECONDS) nice -n 19 \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(FUZZ_JOBS) -L '^fuzz$$'

# The mail servers switch to users of their own: the demo runs as root
# (through sudo when started by another user).
demo-internet: deps-mail build
	@grep -q '^PNINET_DEPS_FOUND:INTERNAL=1$$' $(BUILD)/CMakeCache.txt && [ -e $(BUILD)/dist/PNINET.OVR ] || { echo "make: demo-internet needs the Internet engine" \
	  "$(BUILD)/dist/PNINET.OVR, which was not built: libcurl and GMime were not found" \
	  "(libcurl4-openssl-dev, libgmime-3.0-dev)" >&2; exit 1; }
	@if [ "$$(id -u)" = 0 ]; then tools/demo_internet.sh $(BUILD); \
	else sudo tools/demo_internet.sh $(BUILD); fi

bench: build
	tools/bench.sh $(BUILD)

# DESTDIR comes from the command line or the environment and reaches cmake
# through the environment.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip --prefix $(PREFIX)

# The package, then lintian over it: an error or a warning fails the target.
deb: deps-deb build
	rm -f $(BUILD)/deb/*.deb
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/deb
	@for deb in $(BUILD)/deb/*.deb; do tools/lint_deb.sh "$$deb" || exit 1; done

# The crash campaign (docs/reliability.md); not part of `make check`.  It
# runs the programs with test hooks of test-bin/ and test-dist/.
crash-test: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target test_dist mhs mcimaild
	tools/crash_test.sh $(BUILD)
	tools/crash_test.sh $(BUILD) --restore --every 5
	tools/crash_test.sh $(BUILD) --move

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
