#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time (default 5 s).
#   scripts/fuzz.sh [seconds per target] [target...]
# The committed corpus in fuzz/corpus/<target>/ seeds each run and is only
# read; new inputs go to build-fuzz/corpus/<target>/, and an input that breaks a
# target is written to build-fuzz/crashes/ (keep it in the corpus once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz

seconds=${1:-5}
shift || true
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNETMODTOOL_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_UComm fuzz_UIdentity fuzz_HexText fuzz_UMainForm fuzz_UParamText fuzz_UProfile)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$dir/crashes"
for t in "${targets[@]}"; do
    mkdir -p "$dir/corpus/$t"
    echo "== $t: ${seconds}s"
    dict=()
    [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
    "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "${dict[@]}" \
        -artifact_prefix="$dir/crashes/$t-" -print_final_stats=1 \
        "$dir/corpus/$t" "fuzz/corpus/$t" 2>"$dir/$t.log" ||
        { tail -n 60 "$dir/$t.log" >&2; echo "$t: failed, input in $dir/crashes/" >&2; exit 1; }
    grep -E "^(Done|stat::number_of_executed_units)" "$dir/$t.log" || true
done
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a fault"
