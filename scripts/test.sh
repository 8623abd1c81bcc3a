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

run_suite() { # what, build-dir, extra cmake args...
    local what=$1 dir=$2
    shift 2
    phase "$what: building in $dir/"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    phase "$what: tests"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" -E '^tst_Soak$'
    # Alone and with its output shown: it reports its progress as it goes.
    phase "$what: soak, about three minutes"
    ctest --test-dir "$dir" --output-on-failure -V -R '^tst_Soak$'
}

run_suite "normal build" build-test
if [ "${1:-}" != "--quick" ]; then
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
    # GCC 12's LeakSanitizer can misread a dynamic TLS block under glibc 2.36 and
    # crash at exit ("Tracer caught signal 11"), depending only on heap layout;
    # not tracking __tls_get_addr avoids that misreading.
    export ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    run_suite "sanitizer build" build-asan -DNETMODTOOL_SANITIZE=ON
    phase "fuzz targets, five seconds each"
    scripts/fuzz.sh 5
fi
phase "all tests passed"
