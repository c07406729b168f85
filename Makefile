# Thin driver over the CMake presets. Each target installs the Debian
# packages its job needs when run as root, and names them otherwise.
# `make demo` needs only the build tools and the tool's libraries; `make
# test` adds the test libraries and builds the rest of the same
# configuration (build/default), so nothing the demo built is built again.
BUILD_PACKAGES := cmake ninja-build g++
TOOL_PACKAGES := libpng-dev pkg-config libimagequant-dev libjpeg62-turbo-dev libstb-dev
TEST_PACKAGES := libgtest-dev libgif-dev nlohmann-json3-dev python3-pil imagemagick
CHECK_PACKAGES := valgrind
FUZZ_PACKAGES := clang libclang-rt-14-dev libgif-dev
BENCH_PACKAGES := libbenchmark-dev libgif-dev libstb-dev valgrind

DEMO_DEPS := $(BUILD_PACKAGES) $(TOOL_PACKAGES)
TEST_DEPS := $(DEMO_DEPS) $(TEST_PACKAGES)

PRESET ?= default
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all build test demo install asan bench bench-ipp fuzz format clean \
        check-asan check-valgrind fuzz-short fuzz-long fuzz-merge

all: build

# $(call need,PACKAGES): install the missing ones as root, else name them.
define need
@missing=$$(for p in $(sort $(1)); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
if [ -n "$$missing" ]; then \
  missing=$$(echo $$missing); \
  if [ "$$(id -u)" = 0 ]; then \
    echo "installing: $$missing"; \
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
  else \
    echo "missing packages: $$missing"; \
    echo "install them with: sudo apt-get install $$missing"; exit 1; \
  fi; \
fi
endef

# The tool and the module only.
demo:
	$(call need,$(DEMO_DEPS))
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target zoq-gif
	./build/default/zoq-gif demo build/default

# zoq-gif in $(PREFIX)/bin, zoq_gif.so in $(PREFIX)/lib/zoq_gif.
install:
	$(call need,$(DEMO_DEPS))
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target zoq-gif
	cmake --install build/default --prefix $(PREFIX)

# Everything of a preset (default: build/default).
build:
	$(call need,$(TEST_DEPS))
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test:
	$(call need,$(TEST_DEPS))
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	tests/run.sh default build/default

asan:
	$(call need,$(TEST_DEPS))
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	tests/run.sh asan build/asan

# Wuffs, the benchmark's fastest rival, is not a Debian package: the single
# file release is used when it lies beside the repository's folder.
WUFFS_SOURCE ?= $(abspath $(wildcard ../shared/rivals/wuffs-v0.3.c))

# BENCH_ARGS go to the benchmark, e.g. "--module old.so --module new.so" to
# compare two builds of the module in one process.
bench:
	$(call need,$(DEMO_DEPS) $(BENCH_PACKAGES))
	cmake --preset bench -DZOQ_WUFFS_SOURCE=$(WUFFS_SOURCE) >/dev/null
	cmake --build --preset bench -j $(JOBS)
	./build/bench/zoq-gif-bench $(BENCH_ARGS)

# Instructions per pixel of DECODE_GIF beside Wuffs's LZW decoder on every
# input, under callgrind (about half a minute with JOBS=4).
bench-ipp:
	$(call need,$(DEMO_DEPS) $(BENCH_PACKAGES))
	cmake --preset bench -DZOQ_WUFFS_SOURCE=$(WUFFS_SOURCE) >/dev/null
	cmake --build --preset bench -j $(JOBS) --target zoq-gif-ipp zoq_gif
	bench/ipp_table.sh build/bench/zoq-gif-ipp $(JOBS)

fuzz:
	$(call need,$(DEMO_DEPS) $(FUZZ_PACKAGES))
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Hardening. check-asan: the whole suite under AddressSanitizer and UBSan.
# check-valgrind: the codec's tests (module, fault injection, decode, encode
# and round-trip corpora) of build/default under memcheck. fuzz-short: every
# fuzz target for FUZZ_SECONDS (clang). fuzz-long: the same for
# FUZZ_LONG_SECONDS with FUZZ_JOBS jobs per target; fuzz-merge then adds the
# new inputs that reach new code to fuzz/corpus/.
VALGRIND := valgrind -q --error-exitcode=1 --leak-check=full
VALGRIND_TESTS := zoq_gif_module_tests zoq_gif_fault_tests \
                  fuzz_decode_replay fuzz_encode_replay fuzz_roundtrip_replay
FUZZ_SECONDS ?= 60
FUZZ_LONG_SECONDS ?= 3600
FUZZ_JOBS ?= 4

check-asan: asan

check-valgrind:
	$(call need,$(TEST_DEPS) $(CHECK_PACKAGES))
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target $(VALGRIND_TESTS)
	@for t in $(VALGRIND_TESTS); do \
	  echo "valgrind $$t"; \
	  $(VALGRIND) ./build/default/$$t --gtest_brief=1 || exit 1; \
	done

fuzz-short: fuzz
	fuzz/run.sh $(CURDIR)/build/fuzz $(FUZZ_SECONDS) 1

fuzz-long: fuzz
	fuzz/run.sh $(CURDIR)/build/fuzz $(FUZZ_LONG_SECONDS) $(FUZZ_JOBS)

fuzz-merge: fuzz
	@for t in decode encode roundtrip wholefile picture encode_file; do \
	  ./build/fuzz/fuzz_$$t -merge=1 -use_counters=0 \
	    fuzz/corpus/$$t build/fuzz/corpus/$$t; \
	done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')

clean:
	rm -rf build
