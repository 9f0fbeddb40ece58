#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs each for FUZZ_SECONDS (default 20)
# in parallel, starting from its stored corpus in tests/fuzz/corpus/<target>/ (new inputs
# that reach new code go to a scratch folder, not the repository). A crash, leak, sanitizer
# report or time-out fails the run and leaves the input in build-fuzz/findings/<target>/.
# The benchmark command runs them longer: FUZZ_SECONDS=600 tests/fuzz/run.sh.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$ROOT"
BUILD=${ZORV_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ is not installed (scripts/install.sh installs it)"
  exit 1
fi
CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORV_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-O1 -g" >"$BUILD.cmake.log" 2>&1 || { cat "$BUILD.cmake.log"; exit 1; }
targets=()
for src in tests/fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
ninja -C "$BUILD" -j "$JOBS" "${targets[@]}" || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  corpus="tests/fuzz/corpus/$name"
  scratch="$BUILD/scratch/$name"
  findings="$BUILD/findings/$name"
  mkdir -p "$corpus" "$scratch" "$findings"
  ( cd "$findings" && "$ROOT/$BUILD/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -max_len=262144 -print_final_stats=1 "$ROOT/$scratch" "$ROOT/$corpus" >"$ROOT/$BUILD/$name.log" 2>&1 ) &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/$name.log" | tail -1)
    echo "ok   - $name: ${execs:-?} runs in ${SECONDS_EACH} s"
  else
    status=1
    echo "FAIL - $name (log $BUILD/$name.log, input in $BUILD/findings/$name/)"
    grep -m 20 -E "ERROR|SUMMARY|runtime error|#0 |#1 |#2 |#3 " "$BUILD/$name.log"
  fi
done
exit $status
