# make test   check the format, compile everything with clang under ThreadSanitizer and run the app
#             folders' test programs there, each whole; build everything under AddressSanitizer
#             and UndefinedBehaviorSanitizer with g++ (each folder's files compiled as one)
#             and run every test program whole through ctest; then the benchmarks' smoke run;
#             warnings are errors
# make run    build the program optimised (a folder as one file, as the smoke run does) and start
#             it (needs a desktop session, or Xvfb)
# make bench  build optimised and run every benchmark (BENCH=name runs one, e.g. BENCH=text_bench);
#             the page's and start-up's drive the real program's window (bench/*_bench.py)
# make smoke  build the benchmarks optimised, warnings as errors, and run each once at its smallest
#             size (BENCH=name: one), only to show that they all still run
# make clang  compile everything but the benchmarks with clang-16 under ThreadSanitizer (warnings
#             are errors)
# make tsan   that, then run the app folder's tests
# make fuzz   build the libFuzzer targets with clang and run each for FUZZ_SECONDS (FUZZ=name: one)

JOBS ?= $(shell nproc)
# ctest's slots: a test program and a window test take two each, so twice the cores (at most four
# more than them, for the memory the windows take) runs as many tests at once as there are cores,
# or a few fewer.
CTEST_JOBS ?= $(shell j=$(JOBS); echo $$(( j <= 4 ? 2 * j : j + 4 )))
FUZZ_SECONDS ?= 60
GENERATOR := -G Ninja
# The sanitizer builds keep only the line tables (enough for file:line in every report): full debug
# information is a tenth of their compile time and most of their link time.
SANITIZER_DEBUG := -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1

.PHONY: all setup test sanitized run check-format clang tsan bench smoke smoke-build fuzz clean \
	format

all: test

setup:
	@scripts/setup.sh

# The smoke run's optimised build runs beside all the rest at the lowest priority, so that it takes
# only the cores the rest leaves (the format check and the links use one core); its output follows
# theirs.
test: setup
	@scripts/setup.sh bench
	@mkdir -p build
	@nice -n 19 $(MAKE) --no-print-directory smoke-build >build/smoke-build.log 2>&1 & \
		builder=$$!; \
		$(MAKE) --no-print-directory sanitized; tested=$$?; \
		wait $$builder; built=$$?; \
		cat build/smoke-build.log; \
		[ $$tested -eq 0 ] && [ $$built -eq 0 ]
	@$(MAKE) --no-print-directory smoke

# Everything of `make test` but the smoke run.
sanitized: setup check-format clang tsan
	@cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
		$(SANITIZER_DEBUG) -DTARNWICK_WERROR=ON -DTARNWICK_UNITY=ON >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure --timeout 900 -j $(CTEST_JOBS)

# Configured once: later builds configure again by themselves when a CMakeLists.txt changes, and a
# second `make run` with nothing changed builds nothing.
run: setup
	@[ -f build/release/build.ninja ] || cmake -S . -B build/release $(GENERATOR) \
		-DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_UNITY=ON >/dev/null
	@cmake --build build/release -j $(JOBS) --target tarnwick
	@build/release/app/main/tarnwick

check-format: setup
	@scripts/check-format.sh

# clang compiles everything once, warnings as errors, and that build is also the one whose app
# tests run under ThreadSanitizer: a separate clang build would compile the tree a third time.
# The benchmarks are compiled (and run) by the smoke run's optimised g++ build instead.
# Line tables only, as in the sanitizer build: enough for file:line in every report.
clang: setup
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build/clang $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
		-DTARNWICK_TSAN=ON $(SANITIZER_DEBUG) -DTARNWICK_WERROR=ON -DTARNWICK_BENCH=OFF \
		-DTARNWICK_UNITY=ON >/dev/null
	@cmake --build build/clang -j $(JOBS)

# The model's threads (reads, watchdogs, jobs) are the code that races could hide in.
tsan: clang
	@cd build/clang && ctest --output-on-failure --timeout 900 -j $(CTEST_JOBS) -L '^app(_|$$)'

bench:
	@scripts/setup.sh bench
	@cmake -S . -B build/bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON \
		-DTARNWICK_TESTS=OFF >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@scripts/run-benches.sh build/bench "$(BENCH)"

# The optimised build is the one g++ warns most in (what it inlines, it looks into), so this one
# also keeps `make run`'s build free of warnings.
smoke: smoke-build
	@TARNWICK_BENCH_SMOKE=1 scripts/run-benches.sh build/smoke "$(BENCH)" --benchmark_min_time=0

smoke-build:
	@scripts/setup.sh bench
	@cmake -S . -B build/smoke $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON \
		-DTARNWICK_TESTS=OFF -DTARNWICK_WERROR=ON -DTARNWICK_UNITY=ON >/dev/null
	@cmake --build build/smoke -j $(JOBS)

fuzz:
	@scripts/setup.sh fuzz
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/*_fuzz; do \
		name=$$(basename $$f _fuzz); \
		case "$$name" in *$(FUZZ)*) ;; *) continue;; esac; \
		mkdir -p build/fuzz/corpus/$$name build/fuzz/artifacts; \
		echo "== $$name for $(FUZZ_SECONDS) s"; \
		$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ \
			build/fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
	@cd ui && npx --no-install prettier --write --log-level warn .

clean:
	rm -rf build
