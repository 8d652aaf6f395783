# The commands of the README:
#   make run      installs what is missing, builds, and starts erp-host on the embedded defaults
#   make test     installs what is missing, builds what the suite runs, and runs it
#                 (CI adds the ThreadSanitizer server and the benchmarks: .ci/run)
#   make package  builds the Debian packages of the host and of the server (in $(BUILD))
# The packages' services (Firebird, HAProxy) are installed without being started: a
# policy-rc.d denies the start while apt runs, unless one is in place already. The tests
# start their own instances.
BUILD ?= build
JOBS ?= $(shell nproc)

DEBIAN_PACKAGES := cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools \
  libqt6sql6-sqlite libqt6sql6-ibase libqt6sql6-odbc libgl-dev \
  firebird3.0-server-core firebird3.0-utils firebird3.0-server firebird-dev libfbclient2 \
  haproxy unixodbc libsqliteodbc odbc-postgresql postgresql dpkg-dev lintian \
  libboost1.81-dev libssl-dev openssl zlib1g-dev rapidjson-dev libsqlite3-dev sqlite3 \
  googletest libgtest-dev libgmock-dev libbenchmark-dev unixodbc-dev \
  xvfb xauth poppler-utils qpdf libharfbuzz-dev python3 python3-openpyxl libfontconfig-dev fonts-dejavu-core fonts-dejavu-extra qt6-translations-l10n clang clang-format libclang-rt-14-dev \
  locales \
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi dbus dbus-daemon openbox imagemagick \
  x11-xserver-utils systemd libreoffice-calc-nogui

TEST_LOCALES := pt_BR.UTF-8 en_US.UTF-8

.PHONY: run test package deps configure build clean

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    policy=""; \
	    if [ ! -e /usr/sbin/policy-rc.d ]; then \
	      printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d; \
	      policy=/usr/sbin/policy-rc.d; \
	    fi; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	    status=$$?; [ -z "$$policy" ] || rm -f "$$policy"; [ $$status -eq 0 ] || exit $$status; \
	  else \
	    echo "Missing Debian packages. Run:"; echo "  sudo apt-get install$$missing"; exit 1; \
	  fi; \
	fi
	@# The locale tests run the host under Brazilian and English system locales.
	@for l in $(TEST_LOCALES); do \
	  locale -a 2>/dev/null | grep -qix "$$(echo $$l | sed 's/UTF-8/utf8/')" && continue; \
	  if [ "$$(id -u)" = "0" ]; then \
	    sed -i "s/^# *$$l UTF-8/$$l UTF-8/" /etc/locale.gen; \
	    grep -q "^$$l UTF-8" /etc/locale.gen || echo "$$l UTF-8" >> /etc/locale.gen; \
	    locale-gen >/dev/null; \
	  else \
	    echo "Locale $$l missing (the locale tests skip it). As root: locale-gen $$l"; \
	  fi; \
	done

# CMAKE_OPTIONS: more options for the configuration (CI: -DLRC_TSAN=ON -DLRC_BENCH=ON); given,
# the build folder is configured again with them.
CMAKE_OPTIONS ?=

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(CMAKE_OPTIONS)" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTIONS); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/erp-host $(ARGS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
