#!/bin/sh
# A throw-away PostgreSQL server for the ledger tests.
#   pg-server.sh start INFO   initdb + pg_ctl in a new temporary folder; writes
#                             the folder, port, user and password to INFO
#   pg-server.sh stop INFO    stops the server and removes the folder
#   pg-server.sh down INFO    stops the server, keeping its data
#   pg-server.sh up INFO      starts it again, as it was
#   pg-server.sh freeze INFO  stops every process of the server (SIGSTOP), as a
#                             hung machine would look from the network
#   pg-server.sh thaw INFO    lets them run again (SIGCONT)
# PostgreSQL refuses to run as root, so under root (as in CI) the server runs
# as nobody, in a folder nobody owns. Connections: a Unix socket in that
# folder (trust) and 127.0.0.1 on a free port (password, scram-sha-256).
set -eu
action=$1
info=$2
bin=${NETMOD_PG_BIN:-/usr/lib/postgresql/15/bin}
user=netmod
password=ledger-test-secret

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

run_server() { # folder, port
    as_server "$bin/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $2 -k $1 -c fsync=off" start >/dev/null ||
        { cat "$1/server.log" >&2; exit 1; }
}

# The server's processes: the postmaster and its children.
server_processes() {
    main=$(head -n 1 "$dir/data/postmaster.pid")
    echo "$main" $(cat "/proc/$main/task/$main/children")
}

[ "$action" != start ] && [ -f "$info" ] && {
    dir=$(sed -n 's/^dir=//p' "$info")
    port=$(sed -n 's/^port=//p' "$info")
}

case $action in
start)
    [ -f "$info" ] && "$0" stop "$info" || true
    dir=$(mktemp -d /tmp/netmod-pg.XXXXXX)
    chmod 755 "$dir"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf '%s\n' "$password" > "$dir/pwfile"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/pwfile"
    as_server "$bin/initdb" -D "$dir/data" -U "$user" --pwfile="$dir/pwfile" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
    run_server "$dir" "$port"
    printf 'dir=%s\nport=%s\nuser=%s\npassword=%s\n' "$dir" "$port" "$user" "$password" > "$info"
    echo "PostgreSQL for the tests: 127.0.0.1:$port and socket $dir, as $(id -un 2>/dev/null || true)"
    ;;
stop)
    [ -f "$info" ] || exit 0
    if [ -n "$dir" ] && [ -d "$dir/data" ]; then
        as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    case $dir in /tmp/netmod-pg.*) rm -rf "$dir" ;; esac
    rm -f "$info"
    ;;
down)
    as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
up)
    run_server "$dir" "$port"
    ;;
freeze)
    kill -STOP $(server_processes)
    ;;
thaw)
    kill -CONT $(server_processes)
    ;;
*)
    echo "usage: $0 start|stop|down|up|freeze|thaw INFO" >&2
    exit 2
    ;;
esac
