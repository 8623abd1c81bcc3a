#!/usr/bin/env bash
# Builds netmodtool in build-run/ and starts it. Without hardware (the default)
# a simulated module is started on a pseudo-terminal and COM1 is mapped to it.
# --hardware: start the tool on the real serial ports instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# Checked before anything is installed or built: the window needs a desktop.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
scripts/run.sh opens a window, but there is no graphical session here
(neither DISPLAY nor WAYLAND_DISPLAY is set). Run it in a terminal on the
desktop, or under a virtual display: xvfb-run -a scripts/run.sh
MSG
    exit 1
fi
scripts/install-deps.sh run

dir=build-run
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)" --target netmodtool netmodctl netmodsim manual

if [ "${1:-}" = "--hardware" ]; then
    exec "./$dir/netmodtool"
fi

simlog=$(mktemp)
"./$dir/netmodsim" >"$simlog" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$simlog"' EXIT
for _ in $(seq 50); do
    [ -s "$simlog" ] && break
    sleep 0.1
done
device=$(head -n 1 "$simlog")
[ -e "$device" ] || { echo "simulated module did not start: $(cat "$simlog")" >&2; exit 1; }
echo "COM1 -> $device (simulated module). Press OPEN with COM1 selected."
NETMODTOOL_COM1="$device" "./$dir/netmodtool"
