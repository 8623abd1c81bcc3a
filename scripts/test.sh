#!/usr/bin/env bash
# Builds and runs every test: once as a normal build (build-test/), once under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, any report
# fails), then each fuzz target for a few seconds (build-fuzz/). --quick skips
# all but the first. Each phase is announced with the time elapsed; what the
# build and the suites print goes to logs in the build folder, and a failure
# ends with the phase, the failed suites, their FAIL! lines and the command
# that reruns just those.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-output.sh
start=$SECONDS
phase_name=""
phase() {
    phase_name=$*
    printf '\n=== [%02d:%02d] %s\n' $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)) "$*"
}
# The last lines of a failed run: what failed, where the rest is, how to retry.
failed() { # what failed, then lines to show
    phase "FAILED: $phase_name"
    printf '%s\n' "$@"
    exit 1
}

phase "installing what every phase needs"
scripts/install-deps.sh test
# The nested scripts find everything in place and install nothing more.
export NETMODTOOL_DEPS_DONE=1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
sanitizer_env=""

# The two that run for minutes go last, together, with their progress shown.
long_runs='^(tst_Soak|tst_lineledger)$'

configure_and_build() { # build dir, cmake args...
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" && cmake --build "$dir" -j"$jobs"
}

build() { # build dir, cmake args...
    local dir=$1
    mkdir -p "$dir"
    local log=$dir/build.log
    echo "    output in $log"
    logged "$log" configure_and_build "$@" ||
        failed "the build in $dir/ failed; the lines that say why (all of it: $log):" \
            "$(build_errors "$log")"
}

# The failed suites of the last ctest in a folder, one a line.
failed_suites() { # build dir
    sed 's/^[0-9]*://' "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
}

# Each failed suite's FAIL! lines with their details; a suite without one (a
# crash, a timeout, a sanitizer report) shows its last lines instead.
failure_lines() { # ctest's output log, suite names...
    local log=$1 suite
    shift
    for suite in "$@"; do
        # ctest's verdict (Failed, Timeout, a signal), then the details.
        local verdict
        verdict=$(grep -E "^ *[0-9]+/[0-9]+ Test +#[0-9]+: $suite " "${log%.log}.summary" 2>/dev/null |
            sed 's/^ *[0-9]*\/[0-9]* //')
        echo "--- ${verdict:-$suite}"
        awk -v suite="$suite" '
            $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == suite { inside = 1; n = 0; next }
            inside && /^Output:$/ { getline; collect = 1; next }
            inside && /^<end of output>$/ { inside = 0; collect = 0 }
            collect { output[n++] = $0 }
            END {
                shown = 0
                for (i = 0; i < n; i++) {
                    if (output[i] !~ /^FAIL!/) continue
                    # The check, its values and where it is; a message of
                    # many lines is cut short.
                    print substr(output[i], 1, 400); shown++
                    more = 0
                    for (j = i + 1; j < n && output[j] !~ /^(PASS|FAIL!|SKIP|QWARN|QDEBUG|QINFO|Totals)/; j++)
                        if (output[j] ~ /^   (Actual|Expected|Loc:)/ || more++ < 3)
                            print substr(output[j], 1, 400)
                }
                if (shown == 0)
                    for (i = (n > 15 ? n - 15 : 0); i < n; i++) print output[i]
            }' "$log"
    done
}

run_tests() { # what, build dir, ctest args...
    local what=$1 dir=$2
    shift 2
    local out=$dir/$what.log summary=$dir/$what.summary
    # One line per suite as it ends; every suite's output goes to the log.
    set +e
    ctest --test-dir "$dir" -j"$jobs" "$@" | tee "$summary" |
        grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test +#|progress:|^[0-9]+% tests passed'
    local status=${PIPESTATUS[0]}
    set -e
    cp "$dir/Testing/Temporary/LastTest.log" "$out" 2>/dev/null || true
    [ "$status" -eq 0 ] && return 0
    local suites pattern
    mapfile -t suites < <(failed_suites "$dir")
    [ ${#suites[@]} -gt 0 ] || failed "ctest failed in $dir/ before any suite did:" "$(tail -n 20 "$summary")"
    pattern=$(printf '%s\n' "${suites[@]}" | paste -sd '|')
    failed "${#suites[@]} failed in $dir/: ${suites[*]}" \
        "$(failure_lines "$out" "${suites[@]}")" \
        "Every suite's output: $out" \
        "Rerun just these:" \
        "    ${sanitizer_env}QT_QPA_PLATFORM=offscreen ctest --test-dir $dir --output-on-failure -R '^($pattern)\$'"
}

run_suite() { # what, build-dir, how long the long runs take, extra cmake args...
    local what=$1 dir=$2 minutes=$3
    shift 3
    phase "$what: building in $dir/"
    build "$dir" "$@"
    phase "$what: tests"
    run_tests tests "$dir" -E "$long_runs"
    phase "$what: soak, and two stations killed and restarted, about $minutes minutes"
    # -V for the progress lines the two print as they go.
    run_tests long-runs "$dir" -V -R "$long_runs"
}

run_suite "normal build" build-test 8
if [ "${1:-}" != "--quick" ]; then
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
    # GCC 12's LeakSanitizer can misread a dynamic TLS block under glibc 2.36 and
    # crash at exit ("Tracer caught signal 11"), depending only on heap layout;
    # not tracking __tls_get_addr avoids that misreading.
    export ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    sanitizer_env="ASAN_OPTIONS=$ASAN_OPTIONS UBSAN_OPTIONS=$UBSAN_OPTIONS "
    run_suite "sanitizer build" build-asan 9 -DNETMODTOOL_SANITIZE=ON
    phase "fuzz targets, five seconds each"
    mkdir -p build-fuzz
    echo "    output in build-fuzz/fuzz.log"
    logged build-fuzz/fuzz.log scripts/fuzz.sh 5 ||
        failed "a fuzz target or its build failed; the lines that say why (all of it: build-fuzz/fuzz.log):" \
            "$(build_errors build-fuzz/fuzz.log)" "Rerun: scripts/fuzz.sh 5"
    grep -E '^fuzz: ' build-fuzz/fuzz.log || true
fi
phase "all tests passed"
