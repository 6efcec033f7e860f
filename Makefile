# make: builds only, and says which packages are missing rather than installing them.
# make test: installs what the build and the tests need, builds, runs every test.
# make demo: installs, builds, packs the demo installer and runs it.
# make deps: installs the Debian packages (root or sudo).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo clean

all: build

deps:
	@scripts/install-deps.sh

configure:
	@scripts/install-deps.sh --check
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: deps
	@$(MAKE) --no-print-directory build
	@scripts/run-tests.sh $(BUILD) $(JOBS)

demo: deps
	@$(MAKE) --no-print-directory build
	@scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
