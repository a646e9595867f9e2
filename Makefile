# The two everyday commands: `make run` builds and starts the program,
# `make test` builds and runs every test. Both set the machine up first.
# `make faults` builds and runs only the fault suite: the test suites named
# "...Fault" (full disks, kill -9 and restarts, cut or stalled networks).
# `make package` builds the Debian package from a release build.
# `make fuzz` runs every fuzz target under libFuzzer (see scripts/fuzz).
BUILD ?= build
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: run test faults build bootstrap clean package fuzz

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/varnhelm

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

faults: build
	ctest --test-dir $(BUILD) -R 'Fault\.' -j $(JOBS) --output-on-failure

# Only what the package holds is built, not the tests; the package lands in
# $(RELEASE_BUILD) as varnhelm_<version>_<arch>.deb.
package: bootstrap
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target varnhelm varnhelm-package-files
	cd $(RELEASE_BUILD) && cpack -G DEB

# Each fuzz target for FUZZ_SECONDS (default 60), built with clang 16 and
# the sanitizers in a folder of its own.
FUZZ_BUILD ?= build-fuzz
fuzz: bootstrap
	JOBS=$(JOBS) scripts/fuzz $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD)
