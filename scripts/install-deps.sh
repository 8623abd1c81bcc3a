#!/usr/bin/env bash
# Installs the Debian packages a command needs, all in one batch, before the
# command builds anything.
#   scripts/install-deps.sh COMMAND     (run, run-virtual-display, test, fuzz,
#                                        package, shots, bench)
# As root apt-get runs directly; otherwise through sudo, called once. A user
# without either gets the command to run as root and exit status 1 at once.
# A command started by another sets NETMODTOOL_DEPS_DONE=1: the outer one has
# installed everything already, so nothing is installed a second time.
set -euo pipefail

declare -A sets=(
    [build]="cmake g++ make qt6-base-dev qt6-serialport-dev libpq-dev libsqlite3-dev libxlsxwriter-dev zlib1g-dev pkgconf fonts-dejavu-core qt6-httpserver-dev qt6-websockets-dev"
    [help]="xdg-utils"
    [xvfb]="xvfb xauth"
    [fuzz]="clang-14 libclang-rt-14-dev"
    [package]="file dpkg-dev"
    # Validating the .deb and starting it under Xvfb, on top of building it.
    [package-check]="desktop-file-utils appstream lintian man-db x11-utils xdotool"
    # The production ledger's engines, the spreadsheet that reads its export and
    # unzip to look inside its workbooks.
    [ledger]="libqt6sql6-sqlite libqt6sql6-psql postgresql gnumeric unzip"
    [shots]="imagemagick xdotool"
    # Headless, for the floor view's page in the tests and its picture.
    [browser]="chromium"
    [bench]="cutecom libx11-dev"
)
# Everything a command runs, its nested scripts included.
declare -A uses=(
    [run]="build help"
    [run-virtual-display]="build help xvfb"
    # scripts/run.sh's too, with or without a display: one batch, one password.
    [test]="build help xvfb package package-check ledger fuzz browser"
    [fuzz]="build fuzz"
    [package]="build package"
    [shots]="build xvfb shots"
    [bench]="build xvfb bench"
)

command=${1:-}
if [ -z "$command" ] || [ -z "${uses[$command]:-}" ]; then
    echo "usage: scripts/install-deps.sh {$(printf '%s\n' "${!uses[@]}" | sort | paste -sd '|')}" >&2
    exit 2
fi
[ "${NETMODTOOL_DEPS_DONE:-}" = 1 ] && exit 0
script=scripts/$command.sh
[ "$command" = run-virtual-display ] && script=scripts/run.sh
[ "$command" = bench ] && script=bench/run-benchmarks.sh

wanted=()
for set in ${uses[$command]}; do
    for p in ${sets[$set]}; do
        [[ " ${wanted[*]} " == *" $p "* ]] || wanted+=("$p")
    done
done
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

n=${#missing[@]}
if [ "$n" -le 3 ]; then
    how_long="about a minute"
elif [ "$n" -le 10 ]; then
    how_long="a few minutes"
else
    how_long="5 to 15 minutes"
fi
if [ "$n" -eq 1 ]; then
    noun="package that is"
else
    noun="packages that are"
fi
list="${missing[*]}"
install=(apt-get install -y "${missing[@]}")

if [ "$(id -u)" -eq 0 ]; then
    run=()
elif command -v sudo >/dev/null && { [[ " $(id -Gn) " =~ \ (sudo|admin|wheel)\  ]] ||
    sudo -n true 2>/dev/null; }; then
    run=(sudo)
else
    cat >&2 <<EOF
$script needs $n Debian $noun not installed:
    $list
You are not root and cannot use sudo. Run this once as root (it asks for the
root password), then start $script again:
    su -c 'apt-get update && apt-get install -y $list'
To use sudo from then on instead, as root: apt-get install -y sudo &&
usermod -aG sudo $(id -un), then log out and in again.
EOF
    exit 1
fi

echo "Installing $n Debian ${noun%% *}, $how_long on a fresh machine: $list"
# One sudo call, so at most one password prompt, at the start.
"${run[@]}" env DEBIAN_FRONTEND=noninteractive sh -c 'apt-get update && "$@"' apt "${install[@]}"
