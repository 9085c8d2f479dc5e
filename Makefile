# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_REL  ?= build-release
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test deps build programs build-sanitize build-release test-fast test-sanitize bench clean format format-check lint install deb

# Only the two programs, not the tests and benchmarks, so that the window opens sooner.
# The recipe's shell stays between make and the program: when a signal ends the program
# (Ctrl-C reaches the whole foreground group), the shell hands the same signal to make
# instead of an error status, so that make ends as the program did, without a
# "make: *** [run] Interrupt" of its own. Its traps only defer the signal until the program
# has ended; the program itself gets the default actions. Once it has, the shell ignores
# those signals, since make passes a SIGTERM on to it and would report a shell ended by it as
# a recipe that failed; and it ends only a moment after signalling make, so that make's
# handler, not its main loop, reaps it (a shell reaped in between leaves make's handler
# waiting for a child that is gone, which it reports as an error of its own).
run: deps programs
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ]; then \
		set -- $(BUILD)/app/sandpiper; \
	else \
		echo "No display: surveying this computer with sandpiper-cli." >&2; \
		set -- $(BUILD)/app/sandpiper-cli survey; \
	fi; \
	trap : HUP INT TERM; "$$@"; rc=$$?; trap '' HUP INT TERM; \
	if [ $$rc -gt 128 ] && kill -$$((rc - 128)) $$PPID 2>/dev/null; then sleep 0.5; exit 0; fi; \
	exit $$rc

test: deps build build-sanitize test-fast test-sanitize

deps:
	@./scripts/install-deps.sh

# The Release build a packager makes, with warnings as errors, plus line tables (-g1) so
# that backtraces and profiles keep their files and lines. GCC makes the same code with or
# without them, so this tree sees every warning of the packager's; and line tables alone
# compile in about three quarters of the time full debugging information takes.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DSANDPIPER_WERROR=ON \
	"-DCMAKE_CXX_FLAGS_RELEASE=-O3 -g1 -DNDEBUG" $(CMAKE_FLAGS) >/dev/null
build:
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)

# The window and sandpiper-cli alone, in the same tree as build.
programs:
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target sandpiper sandpiper-cli

# A unity build: each target's sources compile 16 to a unit, which roughly halves this
# tree's compile time. The other trees keep one unit per source, since the lint reads the
# real files' commands from $(BUILD)'s compile_commands.json.
build-sanitize:
	@cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DSANDPIPER_SANITIZE=ON -DSANDPIPER_WERROR=ON \
		-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 -DSANDPIPER_BENCH=OFF \
		$(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)

# The build a packager makes, exactly, with warnings as errors.
build-release:
	@cmake -S . -B $(BUILD_REL) -DCMAKE_BUILD_TYPE=Release -DSANDPIPER_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_REL) -j $(JOBS)

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	@cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# Installs both programs, their manual pages, the bash completion and the desktop entry
# under PREFIX (DESTDIR is honoured as well).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the same files, in $(BUILD).
deb: build
	@cd $(BUILD) && cpack -G DEB

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

# The C++ sources under version control or about to be added, as clang-format sees them.
SOURCES = $(shell git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')

format:
	@clang-format -i $(SOURCES)

format-check:
	@out=$$(clang-format --dry-run --Werror $(SOURCES) 2>&1); rc=$$?; \
	bad=$$(echo "$$out" | sed -nE 's/^([^ :]+):[0-9]+:[0-9]+: error: .*/\1/p' | sort -u); \
	if [ -n "$$bad" ]; then \
		echo "$$bad" | sed 's/^/not formatted: /' >&2; \
		echo "format-check: run 'make format' to fix the files above" >&2; exit 1; \
	elif [ $$rc -ne 0 ]; then echo "$$out" >&2; exit 1; fi; \
	echo "format-check: $(words $(SOURCES)) files match .clang-format"

lint: build
	@./scripts/lint.sh $(BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_REL)
