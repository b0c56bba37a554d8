# Entry points for building, testing and trying zevo. `make help` lists them.
JOBS      ?= $(shell nproc)
RELEASE   := build/release
CHECK     := build/check
FUZZ      := build/fuzz
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all release check test sample bench fuzz clean help

all: release

help:
	@echo "make release  - optimised build of zevo in $(RELEASE)"
	@echo "make sample   - release build, then convert the bundled sample book"
	@echo "make check    - sanitizer (ASan+UBSan) build and the whole test suite"
	@echo "make fuzz     - libFuzzer binaries of the fuzz targets in $(FUZZ) (run them with scripts/fuzz)"
	@echo "make bench    - release build, then the whole-process benchmark against calibre and pandoc"
	@echo "make clean    - remove build trees"

release:
	cmake -S . -B $(RELEASE) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DZEVO_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

SAMPLE_OUT := build/sample

sample: release
	$(RELEASE)/zevo convert --to epub2 --overwrite samples/sample.fb2 $(SAMPLE_OUT)
	@echo "sample book written to $(SAMPLE_OUT)/"

check:
	cmake -S . -B $(CHECK) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVO_SANITIZE=ON -DZEVO_TESTS=ON
	cmake --build $(CHECK) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(CHECK) -j $(JOBS) --output-on-failure

test: check

fuzz:
	cmake -S . -B $(FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVO_FUZZ=ON -DZEVO_TESTS=OFF
	cmake --build $(FUZZ) -j $(JOBS)

bench: release
	scripts/bench $(BENCH_ARGS)

clean:
	rm -rf build
