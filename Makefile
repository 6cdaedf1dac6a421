# make run   builds Tessiv and starts a local game in this terminal
# make test  builds and runs every test, then again with AddressSanitizer and UBSan,
#            then each fuzz target for about 10 s
# make bench builds in release mode and prints the benchmark table (docs/PERFORMANCE.md)
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-release
JOBS ?= $(shell nproc)
# Process tests mostly wait on the door, so more of them run at once than there are cores.
CTEST_JOBS ?= 4

.PHONY: run test build deps clean install bench

deps:
	@bash tools/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	@cp data/TESSIV.INS data/*.ANS $(BUILD)/run/ 2>/dev/null || true
	@cp data/local/DOOR.SYS $(BUILD)/run/DOOR.SYS
	@cd $(BUILD)/run && ../tessiv DOOR.SYS

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS)
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSIV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(CTEST_JOBS)
	@JOBS=$(JOBS) bash tools/run_fuzzers.sh

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIV_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tessiv bench_door bench_ansi
	@$(BENCH_BUILD)/bench/bench_door $(BENCHES)
	@$(BENCH_BUILD)/bench/bench_ansi

# make install DIR=/path/to/door [OWNER=user[:group]]  lays out a door folder there; with
# OWNER, the folder and all in it become the BBS user's, so that its doors can keep the top ten
install: build
	@test -n "$(DIR)" || { echo "usage: make install DIR=/path/to/door [OWNER=user[:group]]"; exit 1; }
	@cmake --install $(BUILD) --prefix "$(DIR)"
	@if [ -n "$(OWNER)" ]; then chown -R "$(OWNER)" "$(DIR)" && echo "$(DIR) now belongs to $(OWNER)"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) build-fuzz
