# shellcheck shell=bash
# Sourced by the scripts that build: a long command's output goes to a log in
# the build folder, a terminal sees one line that says how far it has come,
# and a failed build shows the lines that say why.

# Runs a command with its output in a log; its exit status is the command's.
logged() { # log, command...
    local log=$1
    shift
    if [ ! -t 1 ]; then
        "$@" >"$log" 2>&1
        return
    fi
    set +e
    "$@" 2>&1 | tee "$log" | while IFS= read -r line; do
        [[ $line =~ ^\[\ *([0-9]+)%\] ]] && printf '\r    %s%% built' "${BASH_REMATCH[1]}"
    done
    local status=${PIPESTATUS[0]}
    set -e
    printf '\r\033[K'
    return "$status"
}

# The lines of a build log that say why it failed: the compiler's and the
# linker's errors with what follows them, else the log's end.
build_errors() { # log
    local errors
    errors=$(grep -E -A4 ': (fatal )?error:|undefined reference|CMake Error|Error [0-9]+' "$1" |
        head -n 60)
    if [ -n "$errors" ]; then
        echo "$errors"
    else
        tail -n 40 "$1"
    fi
}
