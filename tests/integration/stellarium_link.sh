#!/bin/bash
# Whole-program check of the planetarium link: real Stellarium (Debian's 0.22) under
# Xvfb connects to this program's telescope server.
#
# Usage: stellarium_link.sh PROGRAM [ARGUMENTS...]
#   PROGRAM ARGUMENTS is the headless program (nebrulo --headless, or a stand-in with
#   the same start-up and console); this script adds -i<configuration file>, and --json
#   for its last start, whose console gets "target M13" on standard input.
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
#   5. Stellarium's third start must log "Connection established"; its start-up script
#      then selects M13 and slews the telescope to it, as Ctrl+1 does, and the program's
#      console (--json) must show a target named by coordinates within 1 degree of M13's
#      place of date, as the console's own "target M13" gives it.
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

# start_program [ARGUMENTS...]: the program with these arguments added, its standard
# input from the console FIFO held open on file descriptor 4 (commands: console "TEXT").
program_input="$work/program-input"
start_program() {
    program_runs=$((program_runs + 1))
    program_log="$work/program-$program_runs.log"
    rm -f "$program_input"
    mkfifo "$program_input" || fail "no FIFO for the program's console"
    TSAN_OPTIONS=$tsan_options "${program[@]}" "$@" <"$program_input" >"$program_log" 2>&1 &
    program_pid=$!
    exec 4>"$program_input" # opened once the program has opened its end
}

console() {
    echo "$1" >&4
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
    exec 4>&-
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
# config.org is made before config.ini is rewritten: wait for the rewrite itself.
wait_until 20 grep -qs "TelescopeControl *= *true" "$stellarium_dir/config.ini" ||
    fail "the telescope plug-in was not switched on"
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

# 4. The program's second start writes telescopes.json and serves on the free port, its
# console in JSON. Stellarium's next start runs a start-up script of the user folder: M13
# selected, then the telescope slewed to it, again every 2 s (the first slew may come
# before the connection).
start_program --json
watched_pid=$program_pid
wait_until 20 test -f "$telescope_dir/telescopes.json" || fail "the program's start-up wrote no telescopes.json"
grep -q '"version": "0.4.1"' "$telescope_dir/telescopes.json" ||
    fail "telescopes.json does not carry the plug-in's version: $(grep version "$telescope_dir/telescopes.json")"
replace_with_sed "$telescope_dir/telescopes.json" "s/\"tcp_port\": *[0-9]*/\"tcp_port\": $port/"
wait_until 20 python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null ||
    fail "nothing listens on port $port"

mkdir -p "$stellarium_dir/scripts"
cat >"$stellarium_dir/scripts/startup.ssc" <<'SCRIPT'
core.selectObjectByName("M13", true);
for (var i = 0; i < 40; i++) {
    core.wait(2);
    TelescopeControl.slewTelescopeToSelectedObject(1);
    core.debug("nebrulo-test: slew " + i);
}
SCRIPT

# 5. Stellarium's third start connects to the program's server.
start_stellarium
watched_pid=$stellarium_pid
if ! wait_until 60 grep -q "Connection established" "$stellarium_log"; then
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended while Stellarium was starting"
    fail "Stellarium logged no \"Connection established\""
fi
grep -h "TelescopeTCP\|Creating telescope" "$stellarium_log"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
# The program has seen the probe above come and go and Stellarium come, and sees
# Stellarium go.
clients_events() { grep -c '"event":"clients"' "$program_log"; }
last_clients_event() { grep '"event":"clients"' "$program_log" | tail -n 1; }
wait_until 10 test "$(clients_events)" -ge 3 || fail "the program did not report Stellarium's connection"
last_clients_event | grep -q '"stellarium":1' || fail "Stellarium is not among the clients: $(last_clients_event)"

# Stellarium's slew to M13 sets the push-to target, named by its coordinates of date.
coordinate_target='{"event":"target","name":"RA '
if ! wait_until 40 grep -q "$coordinate_target" "$program_log"; then
    grep -h "nebrulo-test\|[Ss]cript" "$stellarium_log"
    fail "Stellarium's slew to M13 set no target"
fi
slew_target=$(grep "$coordinate_target" "$program_log" | head -n 1)
echo "Stellarium's slew: $slew_target"
console "target M13"
wait_until 10 grep -q '"event":"target","name":"M13"' "$program_log" || fail "the console's \"target M13\" was not answered"
m13_target=$(grep '"event":"target","name":"M13"' "$program_log" | head -n 1)
python3 - "$slew_target" "$m13_target" <<'CHECK' || fail "Stellarium's slew is not on M13's place of date"
import json, math, sys
slew, m13 = (json.loads(text) for text in sys.argv[1:3])
def vector(event):
    ra, dec = math.radians(event["ra"]), math.radians(event["dec"])
    return (math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec))
cosine = sum(a * b for a, b in zip(vector(slew), vector(m13)))
distance = math.degrees(math.acos(max(-1.0, min(1.0, cosine))))
print("slew target %.4f %.4f, M13 of date %.4f %.4f: %.3f degrees apart" % (
    slew["ra"], slew["dec"], m13["ra"], m13["dec"], distance))
sys.exit(0 if distance < 1.0 else 1)
CHECK

stop_stellarium
stellarium_gone() { last_clients_event | grep -q '"stellarium":0'; }
wait_until 10 stellarium_gone ||
    fail "the program did not report Stellarium's disconnection: $(last_clients_event)"
stop_program
echo "PASS: Stellarium connected to the telescope server on port $port and its slew to M13 set the target"
exit 0
