#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up and builds Tarvik, then runs every test twice: in build/, and again in
# build-asan/ (clang) under AddressSanitizer and UndefinedBehaviorSanitizer,
# where any report fails its test. The test through a real serial driver (a
# QEMU guest, label realdriver) runs only in build/. Then the dump run is
# fuzzed for real for two minutes with the libFuzzer target of build-asan/
# (fuzz/run.sh): any broken rule or crash fails, so that the fuzz model keeps
# up with the run. Exits non-zero when any of the three fails.
#
# Two cores do it sooner when they both have work: the tests in build/ spend
# most of their time waiting on paced lines and the guest, so they run while
# build-asan/ compiles, and the fuzzer runs beside the tests in build-asan/.
# Each part's output is shown whole when it is over.
#
# --quick: only the unit and end-to-end tests (labels unit, e2e) in build/.
# TARVIK_WERROR=ON (as the CI sets it): compiler warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARVIK_BUILD_DIR:-build}
asan_dir=${TARVIK_ASAN_BUILD_DIR:-build-asan}
quick=false
case "${1:-}" in
    --quick) quick=true ;;
    "") ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
werror=-DTARVIK_WERROR=${TARVIK_WERROR:-OFF}

run_tests() {
    local dir=$1 jobs=$2
    shift 2
    echo "== Tests in $dir"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" "$@")
}

if $quick; then
    TARVIK_BUILD_DIR="$build_dir" scripts/setup.sh "$werror"
    run_tests "$build_dir" "$(nproc)" -L '^(unit|e2e)$'
    exit
fi

started=$SECONDS
step() { printf '== [%d:%02d] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

TARVIK_BUILD_DIR="$build_dir" scripts/setup.sh "$werror" -DTARVIK_BENCH=ON -DTARVIK_FUZZ_REPLAY=ON
step "built $build_dir"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The tests in build/, the real-driver guest first (the longest), while the
# sanitizer build compiles.
run_tests "$build_dir" "$(nproc)" >"$logs/plain" 2>&1 &
plain=$!

# One clang build for the sanitizer suite and the fuzzer: the library carries
# libFuzzer's coverage hooks, which the tests' programs leave unused. It is
# made as a unity build (each library's sources compiled a few at a time),
# without optimising but for the code that the fuzzer runs through (see
# fuzz/CMakeLists.txt), and with line tables only, which is what the
# sanitizers' reports need: 40 % less compiling, and its tests take no longer.
# The build in build/ compiles each source alone, so that a missing include
# still fails there.
if ! TARVIK_BUILD_DIR="$asan_dir" scripts/setup.sh "$werror" -DCMAKE_CXX_COMPILER=clang++ \
        -DTARVIK_SANITIZE=ON -DTARVIK_FUZZ=ON -DTARVIK_FUZZ_REPLAY=ON -DTARVIK_BENCH=OFF \
        -DCMAKE_UNITY_BUILD=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -gline-tables-only -DNDEBUG"; then
    wait "$plain" || true
    cat "$logs/plain"
    exit 1
fi
step "built $asan_dir"

fuzz_seconds=${TARVIK_FUZZ_SECONDS:-120}
fuzz_log=$asan_dir/fuzz.log
TARVIK_FUZZ_BUILD_DIR="$asan_dir" fuzz/run.sh "$fuzz_seconds" >"$fuzz_log" 2>&1 &
fuzz=$!

# The sanitizer suite's tests, like the others, mostly wait on their lines:
# twice as many as there are cores keep the core beside the fuzzer busy.
status=0
run_tests "$asan_dir" $((2 * $(nproc))) >"$logs/asan" 2>&1 || status=1
step "tests in $asan_dir over"

wait "$plain" || status=1
step "tests in $build_dir over"
cat "$logs/plain"
cat "$logs/asan"

echo "== Fuzzing the dump run for $fuzz_seconds s"
if wait "$fuzz"; then
    grep -E "^Done |stat::number_of_executed_units" "$fuzz_log" || true
else
    # libFuzzer's report: the broken rule or the crash, and where the input went.
    grep -E "broken rule|ERROR|SUMMARY|Test unit written" "$fuzz_log" >&2 || tail -n 40 "$fuzz_log" >&2
    echo "Fuzzing found a problem (all of its output is in $fuzz_log)." >&2
    status=1
fi
step "all over"
exit "$status"
