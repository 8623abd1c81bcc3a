#!/usr/bin/env bash
# Builds and runs every test: once as a normal build (build-test/), once under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, any report
# fails), then each fuzz target for a few seconds (build-fuzz/). --quick skips
# all but the first. Each phase is announced with the time elapsed.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
phase() { printf '\n=== [%02d:%02d] %s\n' $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)) "$*"; }

phase "installing what every phase needs"
scripts/install-deps.sh test
# The nested scripts find everything in place and install nothing more.
export NETMODTOOL_DEPS_DONE=1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The two that run for minutes go last, together, with their output shown:
# they report their progress as they go.
long_runs='^(tst_Soak|tst_lineledger)$'

run_suite() { # what, build-dir, how long the long runs take, extra cmake args...
    local what=$1 dir=$2 minutes=$3
    shift 3
    phase "$what: building in $dir/"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    phase "$what: tests"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" -E "$long_runs"
    phase "$what: soak, and two stations killed and restarted, about $minutes minutes"
    ctest --test-dir "$dir" --output-on-failure -V -j"$jobs" -R "$long_runs"
}

run_suite "normal build" build-test 8
if [ "${1:-}" != "--quick" ]; then
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
    # GCC 12's LeakSanitizer can misread a dynamic TLS block under glibc 2.36 and
    # crash at exit ("Tracer caught signal 11"), depending only on heap layout;
    # not tracking __tls_get_addr avoids that misreading.
    export ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    run_suite "sanitizer build" build-asan 9 -DNETMODTOOL_SANITIZE=ON
    phase "fuzz targets, five seconds each"
    scripts/fuzz.sh 5
fi
phase "all tests passed"
