#!/usr/bin/env bash
# The way in for a new user: the install step as root, as a sudo user and as a
# user with neither, one batch per command, scripts/run.sh with and without a
# display, and what the test command and scripts/run.sh show when a build or a
# suite fails. The scripts run from a copy of scripts/ with fake apt-get, sudo,
# id, dpkg-query, cmake, ctest and xvfb-run first on the PATH; every call is
# logged.
#   tst_setup.sh <source folder>
set -uo pipefail

source_dir=$(realpath "${1:?usage: tst_setup.sh <source folder>}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL [$case_name]: $*" >&2
    failures=$((failures + 1))
}

# Everything scripts/test.sh needs, its fuzz run, package check and the
# production ledger included: stated here on its own, not read from the script.
test_packages="cmake g++ make qt6-base-dev qt6-serialport-dev libpq-dev libsqlite3-dev libxlsxwriter-dev zlib1g-dev pkgconf fonts-dejavu-core qt6-httpserver-dev qt6-websockets-dev xvfb xauth
    file dpkg-dev desktop-file-utils appstream lintian man-db x11-utils xdotool
    clang-14 libclang-rt-14-dev libqt6sql6-sqlite libqt6sql6-psql postgresql gnumeric unzip xdg-utils
    chromium"
fuzz_packages="cmake g++ make qt6-base-dev qt6-serialport-dev libpq-dev libsqlite3-dev libxlsxwriter-dev zlib1g-dev pkgconf fonts-dejavu-core qt6-httpserver-dev qt6-websockets-dev clang-14 libclang-rt-14-dev"
run_packages="cmake g++ make qt6-base-dev qt6-serialport-dev libpq-dev libsqlite3-dev libxlsxwriter-dev zlib1g-dev pkgconf fonts-dejavu-core qt6-httpserver-dev qt6-websockets-dev xdg-utils"
virtual_display_packages="$run_packages xvfb xauth"
test_packages=$(tr -s ' \n' ' ' <<<"$test_packages")

# The real tools, without the ones faked and without sudo (a case adds it back).
faked=" apt-get sudo id dpkg-query cmake ctest xvfb-run "
mkdir -p "$tmp/sys"
ln -s /usr/bin/* "$tmp/sys/"
[ /bin -ef /usr/bin ] || ln -s /bin/* "$tmp/sys/" 2>/dev/null
for name in $faked; do rm -f "$tmp/sys/$name"; done

fake() { # name, body
    printf '#!/bin/sh\n%s\n' "$2" >"$tmp/fake/$1"
    chmod +x "$tmp/fake/$1"
}
mkdir -p "$tmp/fake"
fake apt-get 'echo "apt-get root=${FAKE_AS_ROOT:-$FAKE_UID} frontend=${DEBIAN_FRONTEND:-} $*" >>"$FAKE_LOG"'
fake dpkg-query 'for p; do :; done
case " $FAKE_INSTALLED " in *" $p "*) printf "install ok installed" ;; *) exit 1 ;; esac'
fake id 'case "$1" in
-u) echo "$FAKE_UID" ;;
-un) echo tester ;;
-Gn) echo "$FAKE_GROUPS" ;;
*) exit 1 ;;
esac'
# A build chatters; one in the folder named by FAKE_BUILD_FAILS fails as a
# compiler does.
fake cmake 'echo "cmake $*" >>"$FAKE_LOG"
[ "$1" = --build ] || exit 0
for step in first second third; do echo "[ 10%] Building CXX object $step.o"; done
[ "$2" = "${FAKE_BUILD_FAILS:-}" ] || exit 0
echo "src/x.cpp:3:5: error: foo was not declared in this scope"
echo "gmake: *** [Makefile:1: all] Error 2"
exit 2'
# ctest in the folder named by FAKE_CTEST_FAILS leaves what the real one does
# after a run with a passing suite, a failed check and a crash.
cat >"$tmp/fake/ctest" <<'CTEST'
#!/bin/sh
echo "ctest $*" >>"$FAKE_LOG"
dir=$2
if [ "$dir" != "${FAKE_CTEST_FAILS:-}" ]; then
    echo "100% tests passed, 0 tests failed out of 3"
    exit 0
fi
mkdir -p "$dir/Testing/Temporary"
printf '2:tst_Broken::check\n3:tst_Crashed\n' >"$dir/Testing/Temporary/LastTestsFailed.log"
section() { # n, name, output lines
    n=$1 name=$2
    shift 2
    printf '%s/3 Testing: %s\n%s/3 Test: %s\nCommand: "%s"\nOutput:\n%s\n' "$n" "$name" "$n" "$name" "$name" "----------"
    printf '%s\n' "$@"
    printf '<end of output>\nTest time =   0.01 sec\n----------\n'
}
{
    echo "Start testing: Dec 16 00:55 UTC"
    section 1 tst_Fine "PASS   : tst_Fine::initTestCase()" "PASS   : tst_Fine::works()"
    section 2 tst_Broken::check "PASS   : tst_Broken::initTestCase()" \
        "FAIL!  : tst_Broken::check(a row) Compared values are not the same" \
        "   Actual   (got): 5" "   Expected (4)  : 4" "   Loc: [tst_Broken.cpp(12)]" \
        "PASS   : tst_Broken::cleanupTestCase()" "Totals: 2 passed, 1 failed"
    section 3 tst_Crashed "PASS   : tst_Crashed::initTestCase()" \
        "==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x1"
} >"$dir/Testing/Temporary/LastTest.log"
echo "1/3 Test #1: tst_Fine ...........   Passed    0.01 sec"
echo "2/3 Test #2: tst_Broken::check ..***Failed    0.01 sec"
echo "3/3 Test #3: tst_Crashed ........***Exception: SegFault  0.01 sec"
echo "33% tests passed, 2 tests failed out of 3"
exit 8
CTEST
chmod +x "$tmp/fake/ctest"
# Starts the command after its options on a display of its own.
fake xvfb-run 'echo "xvfb-run $*" >>"$FAKE_LOG"
while [ $# -gt 0 ]; do case $1 in -a) shift ;; -s) shift 2 ;; *) break ;; esac; done
DISPLAY=:99 exec "$@"'
mkdir -p "$tmp/sudo"
printf '#!/bin/sh\necho "sudo $*" >>"$FAKE_LOG"\n%s\n' \
    '[ "$1 $2" = "-n true" ] && exit "$FAKE_SUDO_N"
FAKE_AS_ROOT=0 exec "$@"' >"$tmp/sudo/sudo"
chmod +x "$tmp/sudo/sudo"

# A copy of the scripts; the programs they would build are stand-ins that log.
tree=$tmp/tree
mkdir -p "$tree/build-fuzz/fuzz" "$tree/build-run"
cp -r "$source_dir/scripts" "$tree/"
for t in fuzz_UComm fuzz_UIdentity fuzz_HexText fuzz_UMainForm fuzz_UParamText fuzz_UProfile; do
    printf '#!/bin/sh\necho "%s" >>"$FAKE_LOG"\n' "$t" >"$tree/build-fuzz/fuzz/$t"
    chmod +x "$tree/build-fuzz/fuzz/$t"
done
printf '#!/bin/sh\necho "netmodtool started on display ${DISPLAY:-none}" >>"$FAKE_LOG"\n' \
    >"$tree/build-run/netmodtool"
touch "$tmp/module"
printf '#!/bin/sh\necho "%s"\nexec sleep 30\n' "$tmp/module" >"$tree/build-run/netmodsim"
chmod +x "$tree/build-run/netmodtool" "$tree/build-run/netmodsim"

# Runs one command with the fakes; sets status, out (stdout and stderr), log, seconds.
drive() { # uid, groups, sudo (none|nopass|password), installed, display, command...
    local uid=$1 groups=$2 sudo=$3 installed=$4 display=$5
    shift 5
    local path="$tmp/fake:$tmp/sys" sudo_n=1
    [ "$sudo" = none ] || path="$tmp/fake:$tmp/sudo:$tmp/sys"
    [ "$sudo" = nopass ] && sudo_n=0
    log=$tmp/log
    : >"$log"
    local started=$SECONDS
    out=$(cd "$tree" && env -i HOME="$tmp" PATH="$path" FAKE_LOG="$log" FAKE_UID="$uid" \
        FAKE_GROUPS="$groups" FAKE_SUDO_N="$sudo_n" FAKE_INSTALLED="$installed" \
        ${display:+DISPLAY="$display"} "$@" 2>&1 </dev/null)
    status=$?
    seconds=$((SECONDS - started))
}

sorted() { tr ' \n' '\n\n' | grep -v '^$' | sort -u | paste -sd ' '; }
# The packages of the apt-get install lines in the log, one line per batch.
batches() { sed -n 's/^apt-get .* install -y //p' "$log"; }
first_line() { grep -n "^$1" "$log" | head -n 1 | cut -d: -f1; }

expect_one_batch() { # packages, who (root|sudo)
    local want got
    [ "$status" -eq 0 ] || fail "exit $status: $out"
    [ "$(batches | wc -l)" -eq 1 ] || fail "expected one apt-get install, log: $(cat "$log")"
    want=$(echo "$1" | sorted)
    got=$(batches | sorted)
    [ "$got" = "$want" ] || fail "installed '$got', expected '$want'"
    grep -q '^apt-get .* update' "$log" || fail "no apt-get update before installing"
    [ "$(first_line 'apt-get .* update')" -lt "$(first_line 'apt-get .* install')" ] ||
        fail "apt-get update after install"
    grep -q '^apt-get .*-q' "$log" && fail "apt-get quietened, its progress hidden"
    grep -q '^apt-get root=0 frontend=noninteractive ' "$log" ||
        fail "apt-get not run as root, non-interactively: $(cat "$log")"
    local calls
    calls=$(grep '^sudo ' "$log" | grep -vc '^sudo -n true$' || true)
    if [ "$2" = root ]; then
        [ "$calls" -eq 0 ] || fail "sudo used as root"
    else
        [ "$calls" -eq 1 ] || fail "sudo called $calls times, expected once: $(cat "$log")"
    fi
    local n
    n=$(echo "$1" | sorted | wc -w)
    [[ $out == *"Installing $n Debian packages"* ]] || fail "no announcement of $n packages: $out"
    if grep -q '^cmake' "$log"; then
        [ "$(first_line cmake)" -gt "$(first_line 'apt-get .* install')" ] || fail "built before installing"
    fi
}

expect_refused() { # packages
    [ "$status" -ne 0 ] || fail "exit 0 for a user who can install nothing"
    # Asking sudo whether it needs a password is all it may do.
    ! grep -qv '^sudo -n true$' "$log" || fail "ran something: $(cat "$log")"
    local want
    want=$(echo "$1" | sorted)
    local cmd
    cmd=$(grep -o "su -c 'apt-get update && apt-get install -y [^']*'" <<<"$out")
    [ -n "$cmd" ] || fail "no su -c command in: $out"
    [ "$(sed "s/.*install -y //; s/'$//" <<<"$cmd" | sorted)" = "$want" ] ||
        fail "su command lacks packages: $cmd"
    [[ $out == *"usermod -aG sudo"* ]] || fail "no word on getting sudo: $out"
    [ "$seconds" -le 5 ] || fail "took $seconds s to refuse"
}

case_name="root, nothing installed: scripts/test.sh installs everything in one batch"
drive 0 root none "" "" scripts/test.sh
expect_one_batch "$test_packages" root
grep -q '^fuzz_UProfile' "$log" || fail "test.sh did not get as far as the fuzz targets: $out"
# Each suite in a folder of its own; the runs that take minutes apart from the
# rest, with their output shown as they run.
for folder in build-test build-asan build-fuzz; do
    grep -q "^cmake .*-B $folder " "$log" || fail "nothing configured in $folder/: $(cat "$log")"
done
long='\^(tst_Soak|tst_lineledger)\$'
for folder in build-test build-asan; do
    grep -q "^ctest --test-dir $folder .*-E $long$" "$log" ||
        fail "the long runs in $folder/ not kept out of the first ctest: $(cat "$log")"
    grep -q "^ctest --test-dir $folder .*-V .*-R $long$" "$log" ||
        fail "the long runs in $folder/ not run with their output shown: $(cat "$log")"
done
# Every phase announced with the time elapsed, in order.
phases=$(grep -o '^=== \[[0-9][0-9]:[0-5][0-9]\] [a-z]*[^:]*' <<<"$out" | sed 's/^=== \[.....\] //' | paste -sd '|')
[ "$phases" = "installing what every phase needs|normal build|normal build|normal build|sanitizer build|sanitizer build|sanitizer build|fuzz targets, five seconds each|all tests passed" ] ||
    fail "phases announced: $phases"

case_name="sudo user, password asked: one sudo call for scripts/test.sh"
drive 1000 "tester sudo" password "" "" scripts/test.sh --quick
expect_one_batch "$test_packages" sudo

case_name="user with password-less sudo, not in the sudo group"
drive 1000 "tester" nopass "" "" scripts/install-deps.sh test
expect_one_batch "$test_packages" sudo

case_name="neither root nor sudo, no sudo installed: scripts/test.sh refuses at once"
drive 1000 "tester" none "" "" scripts/test.sh
expect_refused "$test_packages"

case_name="neither root nor sudo, sudo installed but not allowed: scripts/run.sh refuses at once"
drive 1000 "tester" password "cmake make" ":0" scripts/run.sh
expect_refused "$(echo " $run_packages " | sed 's/ cmake / /; s/ make / /')"

case_name="fuzz.sh alone installs its own batch"
drive 0 root none "" "" scripts/fuzz.sh 1 fuzz_UComm
expect_one_batch "$fuzz_packages" root

case_name="everything installed: a user without sudo goes straight to the build"
drive 1000 "tester" none "$test_packages" ":0" scripts/run.sh --hardware
[ "$status" -eq 0 ] || fail "exit $status: $out"
grep -q '^apt-get\|^sudo' "$log" && fail "installed although nothing was missing: $(cat "$log")"
grep -q '^cmake .*-B build-run' "$log" || fail "run.sh did not build in build-run/: $(cat "$log")"
grep -q '^netmodtool started' "$log" || fail "run.sh did not start the program"

# The test command's batch is all scripts/run.sh needs, with a display or
# without: one root password covers both.
for command in run run-virtual-display; do
    case_name="the test command's batch installed: install-deps.sh $command needs nothing more"
    drive 1000 "tester" none "$test_packages" "" scripts/install-deps.sh "$command"
    [ "$status" -eq 0 ] || fail "exit $status, wanted more: $out"
done

case_name="unknown command for the install step"
drive 0 root none "" "" scripts/install-deps.sh xdg-utils
[ "$status" -eq 2 ] || fail "exit $status, expected 2"
[ ! -s "$log" ] || fail "ran something: $(cat "$log")"

# scripts/run.sh and the display: without one, the packages for the virtual
# display come in the same batch, and the message names the way on.
for display_case in "none||1" "X11|DISPLAY=:0|0" "Wayland|WAYLAND_DISPLAY=wayland-0|0"; do
    IFS='|' read -r what variable refused <<<"$display_case"
    case_name="scripts/run.sh, display: $what"
    drive 0 root none "" "" ${variable:+env "$variable"} scripts/run.sh --hardware
    if [ "$refused" = 1 ]; then
        [ "$status" -ne 0 ] || fail "exit 0 without a display"
        [ "$(batches | sorted)" = "$(echo "$virtual_display_packages" | sorted)" ] ||
            fail "installed '$(batches)', expected '$virtual_display_packages'"
        [[ $out == *"scripts/run.sh --virtual-display"* ]] ||
            fail "message does not name scripts/run.sh --virtual-display: $out"
        grep -q '^cmake' "$log" && fail "built without a display: $(cat "$log")"
    else
        expect_one_batch "$run_packages" root
        grep -q '^netmodtool started' "$log" || fail "did not start with a display: $out"
    fi
done

case_name="no display, neither root nor sudo: the install command comes first, xvfb in it"
drive 1000 "tester" none "" "" scripts/run.sh
expect_refused "$virtual_display_packages"
[[ $out == *"--virtual-display"* ]] && fail "display message before the install command: $out"

case_name="no display, everything installed: the message at once"
drive 1000 "tester" none "$test_packages" "" scripts/run.sh
[ "$status" -ne 0 ] || fail "exit 0 without a display"
[[ $out == *"scripts/run.sh --virtual-display"* ]] || fail "no word of --virtual-display: $out"
[ ! -s "$log" ] || fail "installed or built: $(cat "$log")"
[ "$seconds" -le 5 ] || fail "took $seconds s"

case_name="scripts/run.sh --virtual-display as root on a fresh machine: one batch, then the window under xvfb-run"
drive 0 root none "" "" scripts/run.sh --virtual-display
expect_one_batch "$virtual_display_packages" root
grep -q '^xvfb-run -a .*build-run/netmodtool$' "$log" || fail "not started under xvfb-run: $(cat "$log")"
grep -q '^netmodtool started on display :99$' "$log" || fail "the window did not start: $(cat "$log")"
[[ $out == *"Press OPEN"* ]] || fail "no word on pressing OPEN: $out"
# The build's own output is in its log, not on the screen.
[[ $out == *"Building CXX object"* ]] && fail "build output on the screen: $out"
grep -q 'Building CXX object first.o' "$tree/build-run/build.log" || fail "no build log in build-run/"

case_name="scripts/run.sh, the build fails: the compiler's error on the screen"
drive 1000 "tester" none "$test_packages" ":0" env FAKE_BUILD_FAILS=build-run scripts/run.sh
[ "$status" -ne 0 ] || fail "exit 0 after a failed build"
[[ $out == *"src/x.cpp:3:5: error: foo was not declared in this scope"* ]] ||
    fail "the compiler's error not shown: $out"
[[ $out == *"build-run/build.log"* ]] || fail "the log not named: $out"
[[ $out == *"Building CXX object first.o"* ]] && fail "the whole build output on the screen: $out"
grep -q '^netmodtool started' "$log" && fail "started after a failed build"

# The end of a failed test command: the phase, the failed suites with their
# FAIL! lines (a crash with its last lines), where the rest is, and the command
# that reruns just those.
last_lines() { sed -n '/^=== \[..:..\] FAILED: /,$p' <<<"$out"; }

case_name="scripts/test.sh, a build fails: the phase and the compiler's error at the end"
drive 0 root none "$test_packages" "" env FAKE_BUILD_FAILS=build-test scripts/test.sh
[ "$status" -ne 0 ] || fail "exit 0 after a failed build"
tail_lines=$(last_lines)
[[ $tail_lines == *"FAILED: normal build: building in build-test/"* ]] || fail "phase not named: $out"
[[ $tail_lines == *"src/x.cpp:3:5: error: foo was not declared"* ]] || fail "no compiler error: $out"
[[ $tail_lines == *"build-test/build.log"* ]] || fail "the log not named: $out"
[[ $out == *"Building CXX object first.o"* ]] && fail "the whole build output on the screen: $out"
grep -q '^ctest' "$log" && fail "tested after a failed build"

case_name="scripts/test.sh, suites fail in the sanitizer build: what failed and how to rerun it, at the end"
drive 0 root none "$test_packages" "" env FAKE_CTEST_FAILS=build-asan scripts/test.sh
[ "$status" -ne 0 ] || fail "exit 0 after failed suites"
tail_lines=$(last_lines)
for wanted in "FAILED: sanitizer build: tests" \
    "FAIL!  : tst_Broken::check(a row) Compared values are not the same" \
    "   Actual   (got): 5" "   Loc: [tst_Broken.cpp(12)]" \
    "--- Test #3: tst_Crashed" "ERROR: AddressSanitizer: heap-use-after-free" "***Exception: SegFault" \
    "build-asan/tests.log" \
    "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -R '^(tst_Broken::check|tst_Crashed)\$'"; do
    [[ $tail_lines == *"$wanted"* ]] || fail "the end lacks '$wanted': $tail_lines"
done
[[ $out == *"tst_Fine::works"* ]] && fail "a passing suite's output on the screen: $out"
grep -q 'PASS   : tst_Fine::works()' "$tree/build-asan/tests.log" ||
    fail "the passing suite's output not in build-asan/tests.log"
grep -q '^fuzz_' "$log" && fail "went on to the fuzz targets"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "set-up checks passed"
