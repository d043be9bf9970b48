# The two set-up commands of the README, and the benchmarks.
#   make run    install what is missing, build the application (release preset), start it
#   make test   install what is missing, build the asan preset, run every test; then build the
#               tests of the parts that start threads under the thread checker (tsan preset)
#               and run them
#   make bench  build the application and the benchmarks (release preset), run every benchmark
#   make fuzz   install clang's libFuzzer, build the fuzz targets and their seeds (see fuzz/README.md)

# One job per core, but no more than the free memory holds (the system's or the memory cgroup's,
# about 1.5 GiB a job: see scripts/jobs). At least one job. `make JOBS=n` overrides.
ifndef JOBS
JOBS := $(or $(shell sh scripts/jobs 2>/dev/null),1)
endif
APP := build/release/app/wordmere-zuno

.PHONY: run test bench fuzz setup build-release build-asan build-tsan ui-test format

setup:
	@bash scripts/setup

build-release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Only the test programs of the threaded parts (see WORDMERE_TSAN_PARTS in cmake/Wordmere.cmake).
build-tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

run: build-release
	exec $(APP)

test: build-asan
	ctest --preset asan -j $(JOBS)
	@$(MAKE) --no-print-directory ui-test
	@$(MAKE) --no-print-directory build-tsan
	ctest --preset tsan -j $(JOBS)

ui-test:
	@if [ -f ui/package.json ]; then cd ui && npm test --silent; fi

bench: build-release
	cmake --build --preset release --target benches -j $(JOBS)
	@set -e; for b in build/release/bench/bench_*; do echo "== $$(basename $$b)"; $$b; done

fuzz:
	@bash scripts/setup --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
