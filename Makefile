# Drives CMake. `make demo` and `make test` work on a fresh machine of this kind.
JOBS     ?= $(shell nproc)
BUILD    ?= build
DEPS      = scripts/install-deps.sh
BASE_PKGS = cmake g++ make
CODEC_PKGS = pkg-config libspng-dev libjpeg62-turbo-dev libstb-dev libwebp-dev libtiff-dev libgif-dev libheif-dev liblcms2-dev
PY_PKGS   = python3-dev python3-numpy pybind11-dev
TEST_PKGS = $(BASE_PKGS) $(CODEC_PKGS) $(PY_PKGS) python3-pytest python3-matplotlib googletest libgtest-dev
ARM_PKGS  = $(BASE_PKGS) g++-aarch64-linux-gnu qemu-user googletest

.PHONY: all release demo test test-arm64 test-cluster sanitize bench fuzz fuzz-long install-check package test-pip venv web web-page web-demo test-web clean

all: release

release:
	@$(DEPS) $(BASE_PKGS) $(CODEC_PKGS) $(PY_PKGS)
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DORLIVANE_BUILD_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS)

demo: release
	@mkdir -p $(BUILD)/demo
	$(BUILD)/release/app/Orlivane data/coffee.bmp $(BUILD)/demo/; test $$? -eq 1
	@echo "map written to $(BUILD)/demo/coffee_saliency.bmp"

test:
	@$(DEPS) $(TEST_PKGS)
	cmake -S . -B $(BUILD)/test -DCMAKE_BUILD_TYPE=Release -DORLIVANE_BUILD_TESTS=ON
	cmake --build $(BUILD)/test -j $(JOBS)
	cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)

# The whole suite built for 64-bit ARM and run under QEMU user mode.
test-arm64:
	@$(DEPS) $(ARM_PKGS)
	cmake -S . -B $(BUILD)/arm64 -DCMAKE_BUILD_TYPE=Release -DORLIVANE_BUILD_TESTS=ON \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
	cmake --build $(BUILD)/arm64 -j $(JOBS)
	cd $(BUILD)/arm64 && ctest --output-on-failure -j $(JOBS) --timeout 1500

# orlivane-batch --shard auto as Slurm job arrays on a one-node cluster started for it.
test-cluster: release
	@$(DEPS) slurm-wlm munge
	scripts/test-cluster.sh $(BUILD)/release

# The Python package as pip installs it: into a venv over Debian's packages (no download),
# then imported from outside the tree and checked against the committed table of maps.
test-pip:
	rm -rf $(BUILD)/venv $(BUILD)/pip
	$(MAKE) venv VENV=$(BUILD)/venv
	cd / && $(CURDIR)/$(BUILD)/venv/bin/python $(CURDIR)/scripts/check-pip.py $(CURDIR)

# The README's way into Python: a venv at VENV over Debian's numpy, the package built into it by
# pip with nothing downloaded; the packages pip and venv need come first.
VENV ?= venv
PIP_PKGS = $(BASE_PKGS) $(CODEC_PKGS) $(PY_PKGS) python3-venv python3-pip python3-setuptools python3-wheel
venv:
	@$(DEPS) $(PIP_PKGS)
	/usr/bin/python3 -m venv --system-site-packages $(VENV)
	$(VENV)/bin/pip install -q --no-build-isolation --no-index .

# The npm package (web/): the computation and the decisions as WebAssembly, with Debian's
# emscripten (its optimizer wants acorn from NODE_PATH), packed by npm. Only what changed is
# redone: CMake rebuilds the module when a C++ source changed, and the package is packed
# again only when the module or one of its files is newer than the last packing.
WEB_PACKAGE = $(BUILD)/web/web/package
WEB_MODULE  = $(WEB_PACKAGE)/orlivane_module.mjs
WEB_FILES   = web/package.json web/src/index.js web/src/checks.js web/src/index.d.ts web/README.md docs/copyright
web: $(BUILD)/web/packed.stamp

$(BUILD)/web/pow_exceptions.inc: web/tools/pow_exceptions.cpp $(wildcard saliency/src/*.h)
	@$(DEPS) g++ libgcc-12-dev
	mkdir -p $(BUILD)/web
	g++ -std=c++17 -O2 -ffp-contract=off -fopenmp -Isaliency/src web/tools/pow_exceptions.cpp -lquadmath \
	  -o $(BUILD)/web/pow_exceptions
	$(BUILD)/web/pow_exceptions > $@.part && mv $@.part $@

$(BUILD)/web/configured.stamp: Makefile
	@$(DEPS) emscripten node-acorn nodejs libstb-dev
	mkdir -p $(BUILD)/web
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(BUILD)/web -DCMAKE_BUILD_TYPE=Release \
	  -DORLIVANE_POW_EXCEPTIONS=$(CURDIR)/$(BUILD)/web/pow_exceptions.inc
	touch $@

# Always asked; CMake leaves the module untouched, so nothing after it runs, when it is current.
$(WEB_MODULE): $(BUILD)/web/pow_exceptions.inc $(BUILD)/web/configured.stamp FORCE
	@$(DEPS) emscripten node-acorn nodejs libstb-dev
	NODE_PATH=/usr/share/nodejs cmake --build $(BUILD)/web -j $(JOBS)

$(BUILD)/web/packed.stamp: $(WEB_MODULE) $(WEB_FILES)
	cp web/package.json web/src/index.js web/src/checks.js web/src/index.d.ts web/README.md $(WEB_PACKAGE)/
	cp docs/copyright $(WEB_PACKAGE)/LICENSE
	cd $(WEB_PACKAGE) && rm -f orlivane-*.tgz && npm pack --silent
	touch $@

# The page: the package and web/demo/ in one folder, served on 127.0.0.1 (any static server
# does; it works offline).
web-demo: web-page
	@echo "serving the page on http://127.0.0.1:8000/ (Ctrl-C to stop)"
	cd $(BUILD)/web/demo && python3 -m http.server 8000 --bind 127.0.0.1

web-page: $(BUILD)/web/page.stamp

$(BUILD)/web/page.stamp: $(BUILD)/web/packed.stamp $(wildcard web/demo/*)
	rm -rf $(BUILD)/web/demo && mkdir -p $(BUILD)/web/demo/orlivane
	cp web/demo/* $(BUILD)/web/demo/ && cp $(WEB_PACKAGE)/index.js $(WEB_PACKAGE)/checks.js $(WEB_MODULE) $(BUILD)/web/demo/orlivane/
	touch $@

FORCE:

# The package's tests under Node, against the C++ library's expected maps; the packed package
# with sharp from the npm registry (under $(BUILD)/web/sharp-test, for the tests alone); then
# the page in Debian's Chromium, driven by puppeteer-core from the npm registry (under
# $(BUILD)/web/page-test), against the batch tool of the release build.
test-web: web-page release
	@$(DEPS) chromium
	ORLIVANE_ROOT=$(CURDIR) ORLIVANE_WEB_PACKAGE=$(CURDIR)/$(WEB_PACKAGE) ORLIVANE_BATCH_EXE=$(CURDIR)/$(BUILD)/release/app/orlivane-batch \
	  node --test web/test/maps.test.mjs web/test/channels.test.mjs web/test/decisions.test.mjs web/test/memory.test.mjs \
	  web/test/subject.test.mjs
	web/tools/check_package.sh $(BUILD)/web $(BUILD)/release
	mkdir -p $(BUILD)/web/sharp-test && cp web/test/sharp-package.json $(BUILD)/web/sharp-test/package.json
	cd $(BUILD)/web/sharp-test && npm install --no-audit --no-fund --silent
	ORLIVANE_ROOT=$(CURDIR) ORLIVANE_WEB_PACKAGE=$(CURDIR)/$(WEB_PACKAGE) ORLIVANE_SHARP=$(CURDIR)/$(BUILD)/web/sharp-test \
	  ORLIVANE_BATCH_EXE=$(CURDIR)/$(BUILD)/release/app/orlivane-batch node --test web/test/package.test.mjs
	mkdir -p $(BUILD)/web/page-test && cp web/test/browser-package.json $(BUILD)/web/page-test/package.json
	cp web/test/page.test.mjs $(BUILD)/web/page-test/
	cd $(BUILD)/web/page-test && npm install --no-audit --no-fund --silent
	ORLIVANE_ROOT=$(CURDIR) ORLIVANE_WEB_DEMO=$(CURDIR)/$(BUILD)/web/demo \
	  ORLIVANE_BATCH_EXE=$(CURDIR)/$(BUILD)/release/app/orlivane-batch node --test $(BUILD)/web/page-test/page.test.mjs

# The whole suite again under address and undefined-behaviour sanitizers, warnings as errors.
sanitize:
	@$(DEPS) $(TEST_PKGS)
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLIVANE_BUILD_TESTS=ON \
	  -DORLIVANE_SANITIZE=ON -DORLIVANE_WERROR=ON
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The C++ sources against .clang-format, changing nothing (scripts/check-format.sh).
check-format:
	@$(DEPS) clang-format-14
	scripts/check-format.sh

# Installs into a temporary prefix; builds the examples against it through CMake and through
# pkg-config, runs them and compares their maps with the program's.
install-check: release
	@$(DEPS) pkg-config man-db
	scripts/check-install.sh $(BUILD)/release

# The Debian package (CPack), then a check of its contents and its binary.
package: release
	@$(DEPS) dpkg-dev lintian
	rm -f $(BUILD)/release/orlivane_*.deb $(BUILD)/release/orlivane-dev_*.deb
	cd $(BUILD)/release && cpack -G DEB
	scripts/check-package.sh $(BUILD)/release

# libFuzzer targets under address and undefined-behaviour sanitizers, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz:
	@$(DEPS) $(BASE_PKGS) $(CODEC_PKGS) clang-14 libclang-rt-14-dev
	CXX=clang++-14 cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLIVANE_FUZZ=ON \
	  -DORLIVANE_BUILD_TESTS=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  scripts/fuzz.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

# A long campaign: every target on FUZZ_WORKERS processes for FUZZ_LONG_SECONDS each, the
# inputs that grew coverage merged into fuzz/corpus/ (small files only).
FUZZ_WORKERS ?= $(JOBS)
FUZZ_LONG_SECONDS ?= 600
fuzz-long:
	@$(DEPS) $(BASE_PKGS) $(CODEC_PKGS) clang-14 libclang-rt-14-dev
	CXX=clang++-14 cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLIVANE_FUZZ=ON \
	  -DORLIVANE_BUILD_TESTS=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  MERGE=1 scripts/fuzz.sh $(BUILD)/fuzz $(FUZZ_LONG_SECONDS) $(FUZZ_WORKERS)

# Per-stage figures (Google Benchmark) and whole-run timings of the executable; then the crop
# peers (sharp and smartcrop.js from the npm registry, under $(BUILD)/peers, never a
# dependency of ours) on the same photographs. Pictures and maps go under $(BUILD)/bench.
bench: web-page
	@$(DEPS) chromium
	@$(DEPS) $(BASE_PKGS) $(CODEC_PKGS) $(PY_PKGS) libbenchmark-dev time python3-pil python3-opencv python3-scipy
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DORLIVANE_BUILD_TESTS=OFF -DORLIVANE_BUILD_BENCH=ON
	cmake --build $(BUILD)/bench -j $(JOBS)
	cd $(BUILD)/bench && bench/stages_bench --benchmark_min_time=0.5
	bench/whole_run.sh $(BUILD)/bench
	@$(DEPS) nodejs
	mkdir -p $(BUILD)/peers && cp bench/peers/package.json $(BUILD)/peers/
	cd $(BUILD)/peers && npm install --no-audit --no-fund --silent
	bench/peers/run.sh $(BUILD)/bench $(BUILD)/peers

clean:
	rm -rf $(BUILD)
