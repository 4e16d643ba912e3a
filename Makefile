# The two set-up commands: `make demo` and `make test`. Everything else is CMake.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test demo clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A small installation and two projects below demo/, generated through the
# library by okvgen; trovask -v expands the root cell, then every stream it
# wrote is listed with the number of records read back.
demo: build
	rm -rf demo
	$(BUILD)/tools/layoutgen/okvgen demo $(CURDIR)/demo
	cd demo/demo && OKVPATH=$(CURDIR)/demo/install $(CURDIR)/$(BUILD)/programs/trovask/trovask -v top
	$(BUILD)/tools/layoutgen/okvgen count $(CURDIR)/demo/demo top

clean:
	rm -rf $(BUILD)
