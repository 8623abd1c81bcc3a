#!/usr/bin/env bash
# Screenshots of the main window under Xvfb, as a user sees it: the default
# look and a dark desktop (KDE colours through a kdeglobals file), each at
# start and with the simulated module found.
# Usage: scripts/shots.sh <output-folder>
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:?usage: scripts/shots.sh <output-folder>}")
mkdir -p "$out"
scripts/install-deps.sh shots

dir=build-run
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)" --target netmodtool netmodsim

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

display=:71
Xvfb $display -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# Breeze Dark's colours, read by Qt's own KDE desktop support.
mkdir -p "$work/home/.config"
cat >"$work/home/.config/kdeglobals" <<'KDE'
[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
[Colors:View]
BackgroundNormal=35,38,41
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=239,240,241
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
KDE

shoot() { # name, dark(0/1)
    local name=$1 dark=$2
    local simlog="$work/sim.log"
    : >"$simlog"
    "./$dir/netmodsim" >"$simlog" 2>&1 &
    local sim=$!
    pids+=($sim)
    for _ in $(seq 50); do [ -s "$simlog" ] && break; sleep 0.1; done
    local env=(NETMODTOOL_COM1="$(head -n 1 "$simlog")" XDG_RUNTIME_DIR="$work")
    if [ "$dark" = 1 ]; then
        env+=(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CURRENT_DESKTOP=KDE
              KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true)
    fi
    env "${env[@]}" "./$dir/netmodtool" &
    local tool=$!
    pids+=($tool)
    local win=""
    for _ in $(seq 50); do
        win=$(xdotool search --name "Network Module Communication Tools" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
        sleep 0.1
    done
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$win")"
    import -window root -crop "615x506+$X+$Y" +repage "$out/$name-start.png"
    # OPEN sits at 456+8, 16+40 in the window, 57x25.
    xdotool mousemove $((X + 492)) $((Y + 68)) click 1
    sleep 2
    import -window root -crop "615x506+$X+$Y" +repage "$out/$name-found.png"
    # The focus mark on the blue port panel, reached with the keyboard: away
    # from CLOSE and back.
    xdotool windowfocus --sync "$win" key Tab
    xdotool key shift+Tab
    sleep 0.5
    import -window root -crop "615x506+$X+$Y" +repage "$out/$name-focus-close.png"
    kill "$tool" "$sim" 2>/dev/null || true
    wait "$tool" "$sim" 2>/dev/null || true
}

shoot default 0
shoot dark 1
echo "screenshots in $out"
