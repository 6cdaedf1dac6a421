# make run   builds the door alone (no tests) and starts a local game in this terminal;
#            the top ten it plays for stays in $(RUN_BUILD)/run between runs
# make test  builds and runs every test, then again with AddressSanitizer and UBSan,
#            then each fuzz target for about 10 s
# make bench builds in release mode and prints the benchmark table (docs/PERFORMANCE.md)
# Each has a build folder of its own, so none reconfigures another's.
RUN_BUILD ?= build-run
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-release
JOBS ?= $(shell nproc)
# Process tests mostly wait on the door, so more of them run at once than there are cores.
CTEST_JOBS ?= 4

.PHONY: run test build door deps door-deps clean install bench

door-deps:
	@bash tools/deps.sh door

deps:
	@bash tools/deps.sh test

# The door and what it ships, without the tests and their packages.
door: door-deps
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS)

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The screens and instructions are laid out afresh each time; TESSIV.HI is kept.
run: door
	@mkdir -p $(RUN_BUILD)/run
	@cp data/TESSIV.INS data/*.ANS $(RUN_BUILD)/run/
	@cp data/local/DOOR.SYS $(RUN_BUILD)/run/DOOR.SYS
	@cd $(RUN_BUILD)/run && ../tessiv DOOR.SYS

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS)
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSIV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(CTEST_JOBS)
	@JOBS=$(JOBS) bash tools/run_fuzzers.sh

bench:
	@bash tools/deps.sh bench
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIV_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tessiv bench_door bench_ansi
	@$(BENCH_BUILD)/bench/bench_door $(BENCHES)
	@$(BENCH_BUILD)/bench/bench_ansi

# make install DIR=/path/to/door [OWNER=user[:group]]  lays out a door folder there; with
# OWNER, the folder and all in it become the BBS user's, so that its doors can keep the top ten,
# and the super-server's files in server/ run the door as that user
install: door
	@test -n "$(DIR)" || { echo "usage: make install DIR=/path/to/door [OWNER=user[:group]]"; exit 1; }
	@TESSIV_DOOR_USER="$(firstword $(subst :, ,$(OWNER)))" cmake --install $(RUN_BUILD) --prefix "$(DIR)"
	@if [ -n "$(OWNER)" ]; then chown -R "$(OWNER)" "$(DIR)" && echo "$(DIR) now belongs to $(OWNER)"; fi

clean:
	rm -rf $(RUN_BUILD) $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) build-fuzz
