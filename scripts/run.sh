#!/usr/bin/env bash
# Builds netmodtool in build-run/ and starts it. Without hardware (the default)
# a simulated module is started on a pseudo-terminal and COM1 is mapped to it.
#   --hardware          the real serial ports instead
#   --virtual-display   on a virtual X display (Xvfb, installed if missing),
#                       for a machine without a desktop session
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-output.sh

hardware=0
virtual=0
for arg in "$@"; do
    case $arg in
    --hardware) hardware=1 ;;
    --virtual-display) virtual=1 ;;
    *)
        echo "usage: scripts/run.sh [--hardware] [--virtual-display]" >&2
        exit 2
        ;;
    esac
done

has_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
# Without a desktop the virtual display is the way on, so its packages come in
# the same batch: one root password covers the run the message below suggests.
if [ "$virtual" = 1 ] || ! has_display; then
    scripts/install-deps.sh run-virtual-display
else
    scripts/install-deps.sh run
fi
if [ "$virtual" = 0 ] && ! has_display; then
    cat >&2 <<'MSG'
scripts/run.sh opens a window, but there is no graphical session here
(neither DISPLAY nor WAYLAND_DISPLAY is set). Run it in a terminal on the
desktop, or on a virtual display:
    scripts/run.sh --virtual-display
MSG
    exit 1
fi

dir=build-run
mkdir -p "$dir"
echo "Building in $dir/ (its output in $dir/build.log) …"
configure_and_build() {
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$dir" -j"$(nproc)" --target netmodtool netmodctl netmodsim manual
}
if ! logged "$dir/build.log" configure_and_build; then
    echo "The build failed; the lines that say why (all of it: $dir/build.log):" >&2
    build_errors "$dir/build.log" >&2
    exit 1
fi

window=("./$dir/netmodtool")
if [ "$virtual" = 1 ]; then
    window=(xvfb-run -a -s "-screen 0 1280x1024x24" "${window[@]}")
    echo "The window runs on a virtual display; nothing shows on this screen. Ctrl+C ends it."
fi
if [ "$hardware" = 1 ]; then
    exec "${window[@]}"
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
NETMODTOOL_COM1="$device" "${window[@]}"
