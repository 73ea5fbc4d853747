# The two everyday commands:
#   make run    install what is missing, configure, build, start the program
#   make test   install what is missing, configure, build, run the whole test suite
# Options: ARGS="--simulate=usb" (passed to the program by `make run`),
#          SANITIZE=address,undefined or SANITIZE=thread (separate build folder),
#          BUILD_TYPE=Release|Debug|RelWithDebInfo.

SANITIZE ?=
BUILD_TYPE ?= RelWithDebInfo
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
comma := ,
BUILD_DIR := build$(if $(SANITIZE),-$(subst $(comma),-,$(SANITIZE)))

.PHONY: all deps configure build run test bench fuzz windows-core format clean deb

all: build

deps:
	@sh scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DNEBRULO_SANITIZE=$(SANITIZE) \
	    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/nebrulo $(ARGS)

test: build
	cd $(BUILD_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	    TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp ctest --output-on-failure -j $(JOBS) --timeout 600

# The Debian package of both programs and the service, checked by lintian:
# $(BUILD_DIR)/nebrulo_<version>_<arch>.deb
deb: build
	@cd $(BUILD_DIR) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@ls $(BUILD_DIR)/nebrulo_*.deb

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DNEBRULO_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)

fuzz: deps
	@CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNEBRULO_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_all

# The Qt-free core and its unit tests built for Windows with MinGW-w64 and run under Wine.
windows-core: deps
	@cmake -S cmake/windows-core -B build-windows -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake >/dev/null
	@cmake --build build-windows -j $(JOBS)
	cd build-windows && WINEPREFIX=$(CURDIR)/build-windows/wine ctest --output-on-failure -j $(JOBS) --timeout 300
	@echo "Not run under Wine, and why:"; grep -h -A1 ': Skipped$$' build-windows/Testing/Temporary/LastTest.log | grep -v '^--$$'

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-*
