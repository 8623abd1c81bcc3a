#!/usr/bin/env bash
# Builds and runs every test: once as a normal build, once under AddressSanitizer
# and UndefinedBehaviorSanitizer (any report fails), then each fuzz target for a
# few seconds. --quick skips all but the first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh xvfb xauth
# For the package check: building the .deb, validating it, starting it under Xvfb.
scripts/install-deps.sh file dpkg-dev desktop-file-utils appstream lintian man-db xvfb x11-utils xdotool

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

run_suite() { # build-dir, extra cmake args...
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_suite build
if [ "${1:-}" != "--quick" ]; then
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
    # GCC 12's LeakSanitizer can misread a dynamic TLS block under glibc 2.36 and
    # crash at exit ("Tracer caught signal 11"), depending only on heap layout;
    # not tracking __tls_get_addr avoids that misreading.
    export ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    run_suite build-asan -DNETMODTOOL_SANITIZE=ON
    scripts/fuzz.sh 5
fi
