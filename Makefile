# ZORV-PCM: `make run` starts the server on http://0.0.0.0:8000, `make test` runs every test suite.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all install build run test deb bench bench-lighthouse bench-pipeline screenshots clean

all: build

# Debian packages, npm packages and browser assets; quiet when everything is present.
install:
	@scripts/install.sh

# Release build into build/.
build:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
	ninja -C build -j $(JOBS)

# The steps run in order even under make -j.
run:
	@$(MAKE) --no-print-directory install
	@$(MAKE) --no-print-directory build
	./build/zorv-pcm

# Release and sanitizer builds, then all suites (unit, API on SQLite and PostgreSQL, end to end,
# browser); logs in build/test-logs/.
test:
	@$(MAKE) --no-print-directory install
	scripts/run-tests.sh

# The Debian package build/deb/zorv-pcm_<version>_amd64.deb (scripts/build-deb.sh).
deb:
	@$(MAKE) --no-print-directory install
	@$(MAKE) --no-print-directory build
	scripts/build-deb.sh build build/deb

# The benchmark suite: a seeded fleet, wrk mixes on SQLite and PostgreSQL against limits measured
# in the same run, and the growth of the fleet (bench/README.md). BENCH_QUICK=1 for short runs.
# Then Lighthouse over every page (bench-lighthouse).
bench:
	@scripts/install.sh --bench
	bench/suite.py
	node bench/lighthouse.mjs

# Lighthouse alone: every page on a phone (mobile preset), its table in bench/RESULTS.md.
bench-lighthouse:
	@scripts/install.sh --bench
	@$(MAKE) --no-print-directory build
	node bench/lighthouse.mjs

# docs/screenshots/: every page at desktop and phone sizes and the printed documents, for a
# seeded fleet on a throw-away server (scripts/screenshots.mjs).
screenshots:
	@$(MAKE) --no-print-directory install
	@$(MAKE) --no-print-directory build
	node scripts/screenshots.mjs

# Load of the request pipeline alone (health, current user, empty writes with and without key).
bench-pipeline:
	@$(MAKE) --no-print-directory install
	bench/run.sh

clean:
	rm -rf build build-asan build-fuzz
