#!/usr/bin/env bash
# Measures netmodtool beside a bare Qt window and CuteCom under Xvfb, and the
# window's exchanges against a simulated module, and writes BENCHMARKS.md.
#   bench/run-benchmarks.sh [starts per program (11)] [exchanges (200)] [idle seconds (60)]
# Not part of the tests: the figures depend on the machine and what else runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench

starts=${1:-11}
rounds=${2:-200}
idle=${3:-60}
dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target netmodtool bare_window mapwatch bench_window

tmp=$(mktemp -d)
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
display=:$n
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
done
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
# The same for every program: no session bus (so Qt's accessibility bridge
# does not start one before the first window maps), an empty home.
export DISPLAY=$display HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
unset QT_QPA_PLATFORM

declare -A cmd=([netmodtool]="$dir/netmodtool" [bare]="$dir/bench/bare_window"
    [cutecom]="$(command -v cutecom)")
order=(netmodtool bare cutecom)
for p in "${order[@]}"; do # warm the caches once, not counted
    "$dir/bench/mapwatch" 500 ${cmd[$p]} >/dev/null 2>&1
done
for i in $(seq "$starts"); do
    for p in "${order[@]}"; do
        "$dir/bench/mapwatch" 1500 ${cmd[$p]} 2>/dev/null >>"$tmp/$p.txt"
    done
done
median() { # column of the program's file
    sort -n -k"$2" "$tmp/$1.txt" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}
declare -A ms cpu rss
for p in "${order[@]}"; do
    ms[$p]=$(median "$p" 1)
    cpu[$p]=$(median "$p" 2)
    rss[$p]=$(median "$p" 3)
done

"$dir/bench/bench_window" --rounds "$rounds" --idle "$idle" 2>"$tmp/bench.err" >"$tmp/bench.txt" ||
    { cat "$tmp/bench.err" >&2; exit 1; }
field() { grep "^$1" "$tmp/bench.txt" | sed -n "s/.*$2=\([0-9.]*\).*/\1/p"; }
cpuof() { grep "^$1" "$tmp/bench.txt" | sed -n 's/.*: \([0-9.]*\) %.*/\1/p'; }

verdict() { awk "BEGIN {print ($1) ? \"met\" : \"**missed**\"}"; }
r() { awk "BEGIN {printf \"%.2f\", $1}"; }
mib() { awk "BEGIN {printf \"%.1f\", ($1) / 1024}"; }
p50=$(field "reply to next" p50)
p99=$(field "reply to next" p99)
f50=$(field "reply to next" "p50\/floor")
f99=$(field "reply to next" "p99\/floor")
s50=$(field "SET on the wire" p50)
s99=$(field "SET on the wire" p99)
cpoll=$(cpuof "cpu polling")
cgone=$(cpuof "cpu after")
qt=$(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null || echo "?")
cc=$(dpkg-query -W -f='${Version}' cutecom 2>/dev/null || echo "?")

section=$(mktemp)
cat >"$section" <<MD
Produced by \`bench/run-benchmarks.sh $starts $rounds $idle\` on $(date -u +%Y-%m-%d),
commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!BENCHMARKS.md' || echo " (with local changes)"),
$(nproc) cores ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)), Qt $qt, CuteCom $cc, Xvfb without
a window manager, no session bus, load average $(cut -d' ' -f1 /proc/loadavg) at the end.
Single figures vary by some per cent between runs.

### Start-up and memory (median of $starts alternating starts each)

From the program's start to its first top-level window mapped on the display;
CPU time used by then; resident memory 1.5 s after the map.

| Program | Start-up | CPU to map | Resident |
|---|---|---|---|
| netmodtool | ${ms[netmodtool]} ms | ${cpu[netmodtool]} ms | $(mib "${rss[netmodtool]}") MiB |
| bare Qt window (bench/bare_window.cpp) | ${ms[bare]} ms | ${cpu[bare]} ms | $(mib "${rss[bare]}") MiB |
| CuteCom | ${ms[cutecom]} ms | ${cpu[cutecom]} ms | $(mib "${rss[cutecom]}") MiB |

| Target | Figure | |
|---|---|---|
| start-up within 1.3× of the bare window | $(r "${ms[netmodtool]} / ${ms[bare]}")× | $(verdict "${ms[netmodtool]} <= 1.3 * ${ms[bare]}") |
| start-up at least 3× faster than CuteCom | $(r "${ms[cutecom]} / ${ms[netmodtool]}")× faster | $(verdict "${ms[cutecom]} >= 3 * ${ms[netmodtool]}") |
| memory within 6 MiB of the bare window | +$(mib "${rss[netmodtool]} - ${rss[bare]}") MiB | $(verdict "${rss[netmodtool]} - ${rss[bare]} <= 6 * 1024") |
| memory at most a third of CuteCom's | $(r "${rss[netmodtool]} / ${rss[cutecom]}") of it | $(verdict "3 * ${rss[netmodtool]} <= ${rss[cutecom]}") |

### Exchanges ($rounds each, simulated module in its own process)

Floor set by the design: 100 ms quiet time + 10 ms poll step = 110 ms.

| Figure | p50 | p99 | Target | |
|---|---|---|---|---|
| module's reply to the next frame (Identify → READ at OPEN) | $p50 ms ($f50× floor) | $p99 ms ($f99× floor) | p50 ≤ 1.10× floor | $(verdict "$f50 <= 1.10") |
| SET on the wire → result window exposed | $s50 ms | $s99 ms | | |

### CPU ($idle s each)

| State | CPU | Target | |
|---|---|---|---|
| polling a present module | $cpoll % of a core | ≤ 0.5 % | $(verdict "$cpoll <= 0.5") |
| after the device vanished | $cgone % of a core | ≤ 0.5 % | $(verdict "$cgone <= 0.5") |
MD

# Earlier runs kept below the marker survive a new run.
earlier=""
[ -f BENCHMARKS.md ] && earlier=$(sed -n '/^<!-- earlier runs -->/,$p' BENCHMARKS.md)
{
    echo "# Benchmarks"
    echo
    echo "## Latest run"
    echo
    cat "$section"
    if [ -n "$earlier" ]; then
        echo
        echo "$earlier"
    fi
} >BENCHMARKS.md
rm -f "$section"
cat BENCHMARKS.md
