#!/bin/bash
# Whole-program check of the planetarium link: real Stellarium (Debian's 0.22) under
# Xvfb connects to this program's telescope server.
#
# Usage: stellarium_link.sh PROGRAM [ARGUMENTS...]
#   PROGRAM ARGUMENTS is the headless program (nebrulo --headless, or a stand-in with
#   the same start-up); this script adds -i<configuration file>.
#
# Everything lives in a fresh folder that serves as HOME: Stellarium's user folder is
# set up by the program's own start-up, exactly as on a user's computer:
#   1. Stellarium's first start writes its config.ini (its download plug-ins are then
#      switched off to keep it quiet without a network);
#   2. the program's first start edits config.ini (telescope plug-in on) and writes its
#      own configuration, whose "TCP_Port" is then set to a free port;
#   3. Stellarium's second start, with the plug-in on, writes device_models.json;
#   4. the program's second start writes the plug-in's telescopes.json, whose port is
#      then set to the same free port; the program keeps running as the server;
#   5. Stellarium's third start must log "Connection established".
# Every process started here is ended on every path. Exit 77 (skipped) only when
# stellarium or Xvfb is not installed.
set -u

SKIP=77
TOTAL_SECONDS=110 # the whole run; ctest's own limit is above it

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

# ---- Outer part: a session of its own under xvfb-run, ended as a whole ----
if [ -z "${NEBRULO_LINK_INNER:-}" ]; then
    for tool in stellarium xvfb-run Xvfb xauth; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed"
            exit $SKIP
        fi
    done
    work=$(mktemp -d "${TMPDIR:-/tmp}/nebrulo-stellarium.XXXXXX") || exit 2
    # Stellarium must draw on the Xvfb display, whatever this environment asks for.
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    group=""
    end_all() {
        [ -n "$group" ] || return 0
        kill -TERM -- "-$group" 2>/dev/null
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 -- "-$group" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL -- "-$group" 2>/dev/null
    }
    trap 'end_all; rm -rf "$work"; exit 130' INT TERM
    deadline=$((SECONDS + TOTAL_SECONDS))
    # Other tests start Xvfb servers too: begin the search for a free display at a
    # random number, and try again when the server could not start at all.
    for attempt in 1 2 3; do
        setsid env NEBRULO_LINK_INNER=1 NEBRULO_LINK_WORK="$work" \
            xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@" &
        group=$!
        while kill -0 "$group" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.2
        done
        if kill -0 "$group" 2>/dev/null; then
            echo "FAIL: no result within $TOTAL_SECONDS s"
            end_all
            wait "$group" 2>/dev/null
            result=1
            break
        fi
        wait "$group"
        result=$?
        end_all # anything the inner part left behind
        [ -e "$work/inner-started" ] && break
        echo "Xvfb did not start (attempt $attempt, status $result)"
    done
    if [ $result -ne 0 ] && [ $result -ne $SKIP ]; then
        for log in "$work"/*.log; do
            [ -f "$log" ] || continue
            echo "---- last lines of $(basename "$log")"
            tail -n 15 "$log"
        done
    fi
    rm -rf "$work"
    exit $result
fi

# ---- Inner part: under Xvfb, in the work folder ----
work=$NEBRULO_LINK_WORK
touch "$work/inner-started"
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
unset DaruRoZaro RozoZuZav homedrive homepath APPDATA
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
stellarium_dir="$HOME/.stellarium"
telescope_dir="$stellarium_dir/modules/TelescopeControl"
config_file="$work/config/OrvantaPushTo.ini"
mkdir -p "$work/config"
program=("$@" "-i$config_file")

stellarium_pid=""
program_pid=""
stellarium_runs=0
program_runs=0

fail() {
    echo "FAIL: $*"
    exit 1
}

# Ends a process started here: SIGTERM, then SIGKILL after 5 s.
end_process() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}
trap 'end_process "$stellarium_pid"; end_process "$program_pid"' EXIT

start_stellarium() {
    stellarium_runs=$((stellarium_runs + 1))
    stellarium_log="$work/stellarium-$stellarium_runs.log"
    stellarium --user-dir "$stellarium_dir" --full-screen no >"$stellarium_log" 2>&1 &
    stellarium_pid=$!
}

stop_stellarium() {
    end_process "$stellarium_pid"
    stellarium_pid=""
}

# For a ThreadSanitizer build of the program: the suppressions of whole-program runs
# (races inside the uninstrumented Qt libraries).
tsan_options=${TSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")" && pwd)/headless_tsan.supp}

start_program() {
    program_runs=$((program_runs + 1))
    program_log="$work/program-$program_runs.log"
    TSAN_OPTIONS=$tsan_options "${program[@]}" >"$program_log" 2>&1 &
    program_pid=$!
}

# Ends the program as a user would (SIGTERM) and requires a clean exit within 10 s.
stop_program() {
    local pid=$program_pid
    program_pid=""
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        fail "the program did not end within 10 s of SIGTERM"
    fi
    wait "$pid"
    local status=$?
    [ $status -eq 0 ] || fail "the program ended with status $status after SIGTERM"
}

# Waits up to $1 seconds for the command "${@:2}" to succeed; fails early when the
# process $watched_pid has ended.
wait_until() {
    local seconds=$1
    shift
    local until=$((SECONDS + seconds))
    while ! "$@"; do
        [ $SECONDS -lt $until ] || return 1
        if [ -n "${watched_pid:-}" ] && ! kill -0 "$watched_pid" 2>/dev/null; then
            "$@"
            return
        fi
        sleep 0.2
    done
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Replaces a file's content through a temporary file in the same folder.
replace_with_sed() {
    local file=$1 expression=$2
    sed "$expression" "$file" >"$file.tmp" && mv "$file.tmp" "$file"
}

# 1. Stellarium's first start writes its configuration.
start_stellarium
watched_pid=$stellarium_pid
wait_until 40 grep -qs "TelescopeControl *= *false" "$stellarium_dir/config.ini" ||
    fail "Stellarium wrote no config.ini with its plug-in list"
sleep 1 # let it finish writing the files of its first start
stop_stellarium
replace_with_sed "$stellarium_dir/config.ini" 's/^\(Exoplanets\|Novae\|Satellites\)\( *\)= true/\1\2= false/'

# 2. The program's first start edits config.ini and writes its own configuration.
start_program
watched_pid=$program_pid
wait_until 20 test -f "$stellarium_dir/config.org" || fail "the program's start-up did not edit Stellarium's config.ini"
wait_until 20 grep -qs "^TCP_Port" "$config_file" || fail "the program wrote no configuration file with TCP_Port"
grep -q "TelescopeControl *= *true" "$stellarium_dir/config.ini" || fail "the telescope plug-in was not switched on"
stop_program
port=$(free_port) || fail "no free port"
replace_with_sed "$config_file" "s/^\(TCP_Port *= *\)[^\r]*/\1$port/"
grep -q "^TCP_Port *= *$port" "$config_file" || fail "TCP_Port could not be set in $config_file"

# 3. Stellarium's second start, with the plug-in on, writes its device list.
start_stellarium
watched_pid=$stellarium_pid
wait_until 40 test -s "$telescope_dir/device_models.json" || fail "Stellarium wrote no device_models.json"
sleep 1
stop_stellarium
[ ! -e "$telescope_dir/telescopes.json" ] || fail "telescopes.json exists before the program wrote it"

# 4. The program's second start writes telescopes.json and serves on the free port.
start_program
watched_pid=$program_pid
wait_until 20 test -f "$telescope_dir/telescopes.json" || fail "the program's start-up wrote no telescopes.json"
grep -q '"version": "0.4.1"' "$telescope_dir/telescopes.json" ||
    fail "telescopes.json does not carry the plug-in's version: $(grep version "$telescope_dir/telescopes.json")"
replace_with_sed "$telescope_dir/telescopes.json" "s/\"tcp_port\": *[0-9]*/\"tcp_port\": $port/"
wait_until 20 python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null ||
    fail "nothing listens on port $port"

# 5. Stellarium's third start connects to the program's server.
start_stellarium
watched_pid=$stellarium_pid
if ! wait_until 60 grep -q "Connection established" "$stellarium_log"; then
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended while Stellarium was starting"
    fail "Stellarium logged no \"Connection established\""
fi
grep -h "TelescopeTCP\|Creating telescope" "$stellarium_log"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
# The program has seen the probe above and Stellarium come, and sees Stellarium go.
connections() { grep -c "client connected" "$program_log"; }
wait_until 10 test "$(connections)" -ge 2 || fail "the program did not report Stellarium's connection"
stop_stellarium
wait_until 10 test "$(grep -c "client disconnected" "$program_log")" -ge 2 ||
    fail "the program did not report Stellarium's disconnection"
stop_program
echo "PASS: Stellarium connected to the telescope server on port $port"
exit 0
