# The two set-up commands: `make demo` and `make test`. Everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
# The builds below are sub-makes of this one: without this, each of their
# levels would print its "Entering/Leaving directory" lines around the
# build's own progress.
MAKEFLAGS += --no-print-directory

.PHONY: all build test demo clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo tour (demo/run.sh) on a small installation and two projects that
# okvgen generates through the library below demo/: quenlit imports a
# library cell, trovask expands the cell that calls it, okvdump lists the
# streams and draws demo/top.svg. Only the four programs it runs are built.
DEMO_PROGRAMS = okvgen trovask quenlit okvdump
DEMO_PATH = $(CURDIR)/$(BUILD)/programs/trovask:$(CURDIR)/$(BUILD)/programs/quenlit:$(CURDIR)/$(BUILD)/tools/okvdump

demo:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	rm -rf demo/install demo/chip demo/lib demo/top.svg
	$(BUILD)/tools/layoutgen/okvgen demo $(CURDIR)/demo
	PATH="$(DEMO_PATH):$$PATH" demo/run.sh

clean:
	rm -rf $(BUILD)
