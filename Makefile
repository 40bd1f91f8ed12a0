# The two commands of the quick start: `make run` and `make test`.
# Each target first checks for the tools and libraries it needs
# (scripts/bootstrap.sh: it installs what is missing where it can, and says
# what to install where it cannot; SCANLINE_NO_BOOTSTRAP=1 skips it), then
# configures, builds what it needs and runs.

BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure tool build firmware-debug test longtest sanitize run fuzz bench bench-realtime bench-speed difftest install-terminfo format format-check clean web web-test web-picture bench-web

all: build

bootstrap:
	@scripts/bootstrap.sh

# The build tree, configured once with the preset "host".
CONFIGURE_ONCE = test -f $(BUILD)/build.ninja || cmake --preset host -B $(BUILD)
configure: bootstrap
	@$(CONFIGURE_ONCE)

# What the first run needs, and no more: the scanline tool and the firmware
# image, none of the tests or the packages only they need.
tool:
	@scripts/bootstrap.sh run
	@$(CONFIGURE_ONCE)
	cmake --build $(BUILD) -j $(JOBS) --target scanline_and_firmware

# Everything, the tests too. A tree configured while GoogleTest was missing
# (by make run) has no tests: it is configured again now that it is there.
HAS_TESTS = grep -qx 'SCANLINE_TESTS_CONFIGURED:INTERNAL=ON' $(BUILD)/CMakeCache.txt
build:
	@scripts/bootstrap.sh test
	@$(CONFIGURE_ONCE)
	@$(HAS_TESTS) || { cmake -S . -B $(BUILD) && $(HAS_TESTS); } || \
	  { echo "make: $(BUILD) has no tests: CMake finds no GoogleTest" >&2; exit 1; }
	cmake --build $(BUILD) -j $(JOBS)

# The debug image of the firmware (-Og -g3), for stepping through it with GDB:
# $(BUILD)/firmware-debug.elf, .bin, .hex and .map (docs/debugging.md).
firmware-debug:
	@scripts/bootstrap.sh run
	@test -f $(BUILD)/device-debug/build.ninja || \
	  cmake --preset device-debug -B $(BUILD)/device-debug -DSCANLINE_OUTPUT_DIR=$(abspath $(BUILD))
	cmake --build $(BUILD)/device-debug -j $(JOBS)

# The suite as the test preset "host" has it: all but the long tests.
test: build
	ctest --preset host --test-dir $(BUILD) -j $(JOBS)

# The tests too long for the suite (a minute of load on the board).
longtest: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L long

# The whole suite again with every host target built with AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build tree of its own. Its test preset
# leaves out the fuzz targets, which carry both sanitizers in every build, and
# the window's tests, which type in real time on a board that must keep up
# with the wall clock (the sanitizers slow it to a third of that), and whose
# display libraries leak at exit.
SANITIZE_BUILD ?= build-sanitize
sanitize:
	@scripts/bootstrap.sh test
	@test -f $(SANITIZE_BUILD)/build.ninja || cmake --preset sanitize -B $(SANITIZE_BUILD)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --preset sanitize --test-dir $(SANITIZE_BUILD) -j $(JOBS)

# The terminal's terminfo entry for every program on this host: into the
# system's database as root, into ~/.terminfo otherwise.
install-terminfo:
	tic -x terminfo/scanline.ti

# The long differential run of the board's core against Unicorn (minutes).
DIFFTEST_INSTRUCTIONS ?= 100000000
difftest: build
	$(BUILD)/board_difftest --instructions $(DIFFTEST_INSTRUCTIONS)

# The firmware image on the virtual board: the demo over the serial line, a
# few keys on the keyboard; the monitor's picture (the README's, docs/demo.png,
# which a test holds to this run's), the pins' waveform and the run's report.
run: tool
	$(BUILD)/scanline run --input examples/demo.ans --keys examples/keys.txt --pace \
	  --png $(BUILD)/run.png --vcd $(BUILD)/run.vcd --report $(BUILD)/run.json
	$(BUILD)/scanline screen --png $(BUILD)/demo.png examples/demo.ans
	@echo "screen picture: $(BUILD)/demo.png"

# Host throughput of the interpreter, and on the board what each stream of a
# fixed set loses and costs the main loop (informative, not tests).
bench: tool
	$(BUILD)/scanline bench
	$(BUILD)/scanline bench --board

# Pacing by the wall clock (informative, not a test): ten seconds of the demo
# in real time; the summary gives the wall time and how far the host fell behind.
bench-realtime: tool
	$(BUILD)/scanline run --realtime --seconds 10 --input examples/demo.ans --keys examples/keys.txt \
	  --report $(BUILD)/realtime.json | grep -E 'simulated in|^(realtime|check)'

# How fast the board runs the terminal (informative, not a test): the demo and
# then 8 s of the idle screen, and 8 s of a text flood at 115200, each the best
# of three runs by the summary's real-time factor.
SPEED_FLOOD = $(BUILD)/speed-flood.txt
bench-speed: build
	@awk 'BEGIN { for (i = 0; i < 1300; i++) printf "line %d: the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJ\r\n", i }' > $(SPEED_FLOOD)
	@for w in "demo, then idle:--input examples/demo.ans --seconds 8.5" "text flood:--input $(SPEED_FLOOD) --seconds 8"; do \
	  best=0; for i in 1 2 3; do \
	    f=$$($(BUILD)/scanline run $${w#*:} | sed -n 's/.*(\([0-9.]*\)x real time).*/\1/p'); \
	    best=$$(echo "$$f $$best" | awk '{ print ($$1 > $$2) ? $$1 : $$2 }'); \
	  done; \
	  echo "$${w%%:*}: $${best}x real time (best of three)"; \
	done

# A fuzz target, for as long as asked (make fuzz FUZZ_TARGET=elf_fuzz
# FUZZ_SECONDS=1800); the targets are $(BUILD)/fuzz-run/*. Each one's corpus
# grows in $(BUILD)/fuzz-corpus/NAME; a crashing input lands in
# $(BUILD)/fuzz-artifacts/NAME/.
FUZZ_TARGET ?= ansi_fuzz
FUZZ_SECONDS ?= 300
fuzz: build
	@test -x $(BUILD)/fuzz-run/$(FUZZ_TARGET) || { echo "no fuzz target '$(FUZZ_TARGET)'; there are: $$(ls $(BUILD)/fuzz-run)" >&2; exit 2; }
	$(BUILD)/fuzz-run/$(FUZZ_TARGET) -max_total_time=$(FUZZ_SECONDS)

# The board for a web page (web/): the firmware image and the native tools
# first, then the board in WebAssembly with the image inside and the page,
# written to $(WEB_BUILD)/site/. Two facts of the machines this runs on:
# Debian's emcc finds its JavaScript dependencies only on Debian's node path
# when the node first on PATH is another one, and node 20 runs emscripten
# 3.1.6's output only without its experimental fetch (with it, the module
# fetches its .wasm by a file name, and fails); the page's driver, Playwright,
# needs fetch, so only the wasm's own tests and the benchmark go without.
WEB_BUILD ?= build-web
WEB_CMAKE_ARGS ?=
WEB_ENV = NODE_PATH=/usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH)) \
  SCANLINE_SITE=$(abspath $(WEB_BUILD))/site SCANLINE_NATIVE_BUILD=$(abspath $(BUILD))
NODE_WASM = node --no-experimental-fetch
web:
	@scripts/bootstrap.sh web
	@$(CONFIGURE_ONCE)
	cmake --build $(BUILD) -j $(JOBS) --target device scanline web_bench
	@test -f $(WEB_BUILD)/build.ninja || $(WEB_ENV) cmake --preset web -B $(WEB_BUILD) \
	  -DSCANLINE_FIRMWARE=$(abspath $(BUILD))/firmware.elf $(WEB_CMAKE_ARGS)
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)
	@echo "the page: $(WEB_BUILD)/site/ (serve it: python3 -m http.server -d $(WEB_BUILD)/site -b 127.0.0.1 8000)"

# The web build's tests: the wasm board under node against the native build,
# the page's hosts, and the page in headless Chromium (which also takes the
# page's screenshot, $(WEB_BUILD)/web-page.png).
web-test: web
	cd tests/web && $(WEB_ENV) $(NODE_WASM) --test board.test.mjs hosts.test.mjs
	cd tests/web && $(WEB_ENV) node --test --test-concurrency=1 selftest_dom.test.mjs page.test.mjs

# The screenshot web-test took, kept as the README's picture of the page.
web-picture: web-test
	cp $(WEB_BUILD)/web-page.png docs/web-page.png

# The board's speed natively, in WebAssembly under node and in Chromium, on
# the same workloads (informative, not a test).
bench-web: web
	cd tests/web && $(WEB_ENV) $(NODE_WASM) bench.mjs

# The C++ sources in the project's clang-format style: rewritten in place, or
# only checked (as CI does).
FORMAT_SOURCES = $(shell git ls-files '*.cpp' '*.hpp')
format:
	@scripts/bootstrap.sh format
	clang-format -i $(FORMAT_SOURCES)
format-check:
	@scripts/bootstrap.sh format
	@clang-format --dry-run -Werror $(FORMAT_SOURCES) && echo "format: every C++ source in clang-format's style"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(WEB_BUILD)
