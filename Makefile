# Thin driver over the CMake presets. `make demo` and `make test` work on a
# fresh Debian machine: missing packages are installed when run as root, and
# named otherwise.
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev \
            libbenchmark-dev libgif-dev libpng-dev libstb-dev valgrind pkg-config
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo asan bench fuzz format clean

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

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	./build/bench/zoq-gif-bench

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')

clean:
	rm -rf build
