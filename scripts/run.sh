#!/usr/bin/env bash
# Builds netmodtool and starts it. Without hardware (the default) a simulated
# module is started on a pseudo-terminal and COM1 is mapped to it.
# --hardware: start the tool on the real serial ports instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh xdg-utils

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target netmodtool netmodctl netmodsim manual

if [ "${1:-}" = "--hardware" ]; then
    exec ./build/netmodtool
fi

simlog=$(mktemp)
./build/netmodsim >"$simlog" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$simlog"' EXIT
for _ in $(seq 50); do
    [ -s "$simlog" ] && break
    sleep 0.1
done
device=$(head -n 1 "$simlog")
[ -e "$device" ] || { echo "simulated module did not start: $(cat "$simlog")" >&2; exit 1; }
echo "COM1 -> $device (simulated module). Press OPEN with COM1 selected."
NETMODTOOL_COM1="$device" ./build/netmodtool
