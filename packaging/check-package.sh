#!/usr/bin/env bash
# Builds the Debian package from a configured, built tree into a temporary
# folder and checks it as a user would meet it: the files and links where they
# belong, menu entry and metainfo valid, the programs start from the unpacked
# tree, HELP finds the manual beside the real executable, lintian is clean.
# Then installs into a scratch prefix with cmake --install and checks that too.
# Usage: check-package.sh <build-dir> <version>
set -euo pipefail

build=$(realpath "$1")
version=$2
tmp=$(mktemp -d)
xvfb=""
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
step() { echo "--- $*"; }

# Runs a command quietly; on failure shows its output and counts the failure.
quiet() { # description, command...
    local what=$1
    shift
    local out
    if ! out=$("$@" 2>&1); then
        echo "$out" >&2
        fail "$what"
    fi
}

# The install tree, relative to the prefix. Kinds: x executable file, f plain
# file, l:<target> relative symbolic link that resolves to that path in the tree.
tree_table=(
    "x lib/netmodtool/netmodtool"
    "f lib/netmodtool/netmodtool.pdf"
    "l:lib/netmodtool/netmodtool bin/netmodtool"
    "x bin/netmodtool-sim"
    "x bin/netmodctl"
    "f share/applications/io.github.netmodtool.netmodtool.desktop"
    "f share/metainfo/io.github.netmodtool.netmodtool.metainfo.xml"
    "f share/icons/hicolor/scalable/apps/io.github.netmodtool.netmodtool.svg"
    "f share/doc/netmodtool/README.md"
    "f share/doc/netmodtool/copyright"
    "f share/doc/netmodtool/changelog.gz"
    "l:lib/netmodtool/netmodtool.pdf share/doc/netmodtool/netmodtool.pdf"
    "f share/lintian/overrides/netmodtool"
)

check_tree() { # prefix folder
    local prefix=$1 entry kind path
    for entry in "${tree_table[@]}"; do
        kind=${entry%% *}
        path=$prefix/${entry#* }
        case $kind in
        x) [ -f "$path" ] && [ ! -L "$path" ] && [ -x "$path" ] || fail "not an executable file: $path" ;;
        f) [ -f "$path" ] && [ ! -L "$path" ] || fail "not a plain file: $path" ;;
        l:*)
            if [ ! -L "$path" ]; then
                fail "not a symbolic link: $path"
            elif [[ $(readlink "$path") = /* ]]; then
                fail "absolute link, breaks when the tree moves: $path -> $(readlink "$path")"
            elif [ "$(realpath -m "$path")" != "$(realpath -m "$prefix/${kind#l:}")" ]; then
                fail "$path -> $(readlink "$path"), not to ${kind#l:}"
            fi
            ;;
        esac
    done
    [ "$(head -c 5 "$prefix/lib/netmodtool/netmodtool.pdf")" = "%PDF-" ] || fail "the manual is no PDF"
    # Every program has a man page that renders without complaint.
    local program page warnings
    for program in "$prefix"/bin/*; do
        page=$prefix/share/man/man1/$(basename "$program").1.gz
        if [ ! -f "$page" ]; then
            fail "no man page for $(basename "$program")"
            continue
        fi
        warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man page $page: $warnings"
    done
}

# ---------------------------------------------------------------- the package
step "building the package"
quiet "cpack -G DEB" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out"
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    fail "expected one .deb, found: ${debs[*]}"
    exit 1
}
deb=${debs[0]}
[ "$(basename "$deb")" = "netmodtool_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "package file name $(basename "$deb")"

step "control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = netmodtool ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project is $version"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# Computed from the binaries, so the Qt libraries they link must be there.
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libxlsxwriter4 libc6; do
    [[ ",$(field Depends)," =~ [,\ ]$lib[\ ,] ]] || fail "Depends lacks $lib: $(field Depends)"
done
# xdg-open for HELP, man for the man pages.
for tool in xdg-utils man-db; do
    [[ $(field Recommends) =~ (^|[ ,])$tool($|[ ,]) ]] || fail "Recommends lacks $tool: $(field Recommends)"
done
# A PDF viewer for HELP: a real package first, then the virtual pdf-viewer.
[[ $(field Recommends) =~ (^|,)\ *[a-z0-9.+-]+\ *\|\ *pdf-viewer\ *(,|$) ]] ||
    fail "Recommends no PDF viewer as 'real | pdf-viewer': $(field Recommends)"
[ -n "$(field Description)" ] || fail "no Description"
# The project has no public home: no field or file may point at one.
[ -z "$(field Homepage)" ] || fail "Homepage: $(field Homepage)"

step "files in the package"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
check_tree "$root/usr"
# Nothing beyond the table and the programs' man pages (a stray install rule
# would ship a test or benchmark), and nothing a user would own.
expected=$(printf '%s\n' "${tree_table[@]#* }" | sed 's|^|./usr/|')
stray=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | grep -vxF "$expected" |
    grep -vxE '\./usr/share/man/man1/[a-z-]+\.1\.gz' || true)
[ -z "$stray" ] || fail "unexpected files in the package: $stray"
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"' || true)
[ -z "$owners" ] || fail "files not owned by root: $owners"
for elf in "$root"/usr/lib/netmodtool/netmodtool "$root"/usr/bin/netmodtool-sim "$root"/usr/bin/netmodctl; do
    [[ $(readelf -d "$elf") != *"PATH)"* ]] || fail "run path left in $elf"
done

step "desktop entry and metainfo"
desktop=$root/usr/share/applications/io.github.netmodtool.netmodtool.desktop
metainfo=$root/usr/share/metainfo/io.github.netmodtool.netmodtool.metainfo.xml
quiet "desktop-file-validate" desktop-file-validate "$desktop"
quiet "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$root"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry Exec)
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not a program in /usr/bin"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$(entry Icon).svg" ] || fail "Icon=$(entry Icon) not in hicolor"
[[ ";$(entry Categories)" =~ \;Utility\; ]] && [[ ";$(entry Categories)" =~ \;Electronics\; ]] ||
    fail "Categories=$(entry Categories)"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
    fail "metainfo does not launch $(basename "$desktop")"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
! grep -o 'https\?://[^<"]*' "$metainfo" || fail "metainfo points at a home the project does not have"
for binary in $(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo"); do
    [ -x "$root/usr/bin/$binary" ] || fail "metainfo provides $binary, the package does not"
done
changelog_version=$(zcat "$root/usr/share/doc/netmodtool/changelog.gz" | dpkg-parsechangelog -l- -SVersion)
[ "$changelog_version" = "$version" ] || fail "changelog is at $changelog_version, project at $version"

step "--version of the command-line programs from the unpacked tree"
for program in netmodctl netmodtool-sim; do
    if ! reported=$("$root/usr/bin/$program" --version 2>&1); then
        fail "$program --version: $reported"
    elif [ "${reported##* }" != "$version" ]; then
        fail "$program --version says '$reported', not $version"
    fi
done

step "the menu entry's command under Xvfb: window class, icon, HELP"
mkdir -p "$tmp/opener" "$tmp/runtime" "$tmp/elsewhere"
chmod 700 "$tmp/runtime"
# Stands in for the desktop's opener: records its folder and arguments.
cat >"$tmp/opener/xdg-open" <<EOF
#!/bin/sh
{ pwd; printf '%s\n' "\$@"; } >"$tmp/opened.tmp" && mv "$tmp/opened.tmp" "$tmp/opened"
EOF
chmod +x "$tmp/opener/xdg-open"
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$tmp/display")"
(
    cd "$tmp/elsewhere"
    # The command exactly as the menu runs it, found on the PATH through the link.
    # shellcheck disable=SC2086
    exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/runtime" \
        PATH="$tmp/opener:$root/usr/bin:$PATH" $exec_line >"$tmp/window.log" 2>&1
) &
window_pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --pid "$window_pid" 2>/dev/null | head -n 1 || true)
if [ -z "$wid" ]; then
    fail "no window from '$exec_line': $(cat "$tmp/window.log")"
else
    wm_class=$(xprop -id "$wid" WM_CLASS)
    [[ $wm_class == *", \"$(entry StartupWMClass)\"" ]] ||
        fail "window class $wm_class does not match StartupWMClass=$(entry StartupWMClass)"
    [ "$(xprop -id "$wid" _NET_WM_NAME)" = "_NET_WM_NAME(UTF8_STRING) = \"$(entry Name)\"" ] ||
        fail "window title $(xprop -id "$wid" _NET_WM_NAME) is not the entry's Name=$(entry Name)"
    [[ $(xprop -id "$wid" _NET_WM_ICON) == *"Icon ("* ]] || fail "the window has no icon"
    # HELP, at its place in the window.
    xdotool mousemove --window "$wid" 524 416 click 1
    for _ in $(seq 100); do
        [ -f "$tmp/opened" ] && break
        sleep 0.1
    done
    real_dir=$(realpath "$root/usr/lib/netmodtool")
    if [ ! -f "$tmp/opened" ]; then
        fail "HELP did not call xdg-open"
    elif [ "$(cat "$tmp/opened")" != "$(printf '%s\n' "$real_dir" "$real_dir/netmodtool.pdf")" ]; then
        fail "HELP opened '$(tr '\n' ' ' <"$tmp/opened")', expected $real_dir/netmodtool.pdf"
    fi
fi
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true

step "lintian"
# Errors and warnings fail; the informational tags kept are listed in the notes.
lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 || fail "lintian found errors or warnings"
grep -v 'running with root privileges' "$tmp/lintian.log" || true

# ---------------------------------------------------------- a scratch prefix
step "cmake --install --prefix"
quiet "cmake --install" cmake --install "$build" --prefix "$tmp/prefix"
check_tree "$tmp/prefix"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed: $(basename "$deb")"
