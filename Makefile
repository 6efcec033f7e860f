# make test: installs what the build and the tests need, builds, runs every test.
# make demo: installs, builds, packs the demo installer and runs it.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@if [ -x scripts/asan-units.sh ]; then scripts/asan-units.sh; fi
	@if [ -x scripts/fuzz-smoke.sh ]; then scripts/fuzz-smoke.sh; fi
	@if [ -x scripts/tsan-stress.sh ]; then scripts/tsan-stress.sh; fi

demo: build
	@scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
