# Thin driver over the CMake presets. `make demo` and `make test` work on a
# fresh Debian machine: missing packages are installed when run as root, and
# named otherwise.
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev \
            libbenchmark-dev libgif-dev libpng-dev libstb-dev valgrind pkg-config \
            libimagequant-dev libjpeg62-turbo-dev
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo asan bench fuzz format clean \
        check-asan check-valgrind fuzz-short fuzz-long fuzz-merge

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing packages: $$missing"; \
	    echo "install them with: sudo apt-get install $$missing"; exit 1; \
	  fi; \
	fi

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test: PRESET = ci
test: build
	ctest --preset $(PRESET)

demo: build
	./build/$(PRESET)/zoq-gif demo build/$(PRESET)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Wuffs, the benchmark's fastest rival, is not a Debian package: the single
# file release is used when it lies beside the repository's folder.
WUFFS_SOURCE ?= $(abspath $(wildcard ../shared/rivals/wuffs-v0.3.c))

bench: deps
	cmake --preset bench -DZOQ_WUFFS_SOURCE=$(WUFFS_SOURCE) >/dev/null
	cmake --build --preset bench -j $(JOBS)
	./build/bench/zoq-gif-bench

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Hardening. check-asan: the whole suite under AddressSanitizer and UBSan.
# check-valgrind: the codec's tests (module, fault injection, decode and
# round-trip corpora) of the ci build under memcheck. fuzz-short: every fuzz
# target for FUZZ_SECONDS (clang). fuzz-long: the same for FUZZ_LONG_SECONDS
# with FUZZ_JOBS jobs per target; fuzz-merge then adds the new inputs that
# reach new code to fuzz/corpus/.
VALGRIND := valgrind -q --error-exitcode=1 --leak-check=full
VALGRIND_TESTS := zoq_gif_module_tests zoq_gif_fault_tests \
                  fuzz_decode_replay fuzz_roundtrip_replay
FUZZ_SECONDS ?= 60
FUZZ_LONG_SECONDS ?= 3600
FUZZ_JOBS ?= 4

check-asan: asan

check-valgrind: PRESET = ci
check-valgrind: build
	@for t in $(VALGRIND_TESTS); do \
	  echo "valgrind $$t"; \
	  $(VALGRIND) ./build/default/$$t --gtest_brief=1 || exit 1; \
	done

fuzz-short: fuzz
	fuzz/run.sh $(CURDIR)/build/fuzz $(FUZZ_SECONDS) 1

fuzz-long: fuzz
	fuzz/run.sh $(CURDIR)/build/fuzz $(FUZZ_LONG_SECONDS) $(FUZZ_JOBS)

fuzz-merge: fuzz
	@for t in decode roundtrip wholefile; do \
	  ./build/fuzz/fuzz_$$t -merge=1 -use_counters=0 \
	    fuzz/corpus/$$t build/fuzz/corpus/$$t; \
	done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')

clean:
	rm -rf build
