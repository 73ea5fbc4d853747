#!/bin/bash
# Whole-program check of the LX200 serial face: real Stellarium (Debian's 0.22) under
# Xvfb, its telescope a direct LX200 connection ("Meade LX200 (compatible)") on the
# serial port the program keeps at the link "LX200_Serial" names. The program runs
# headless with the simulated box, its tube pointed high in the north by the simulator's
# control port.
#
# Usage: stellarium_serial.sh PROGRAM [ARGUMENTS...]
#   PROGRAM ARGUMENTS is the headless program; this script adds -i<configuration file>,
#   --simulate=usb, --sim-control=PORT and --json.
#
# As in stellarium_link.sh, Stellarium's user folder is set up by the program's own
# start-up; then the plug-in's telescope list is made a direct serial connection to the
# link. Stellarium's start-up script logs its telescope's place every second and then
# slews it to M13 ("move telescope to selection"). Checked: Stellarium's telescope stands
# within 1' of the program's position, its log shows no LX200 reading error, and the slew
# sets the program's target within 1 degree of M13's place of date.
# Exit 77 (skipped) only when stellarium or Xvfb is not installed.
set -u

SKIP=77
TOTAL_SECONDS=170 # the whole run; ctest's own limit is above it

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
link="$HOME/.local/share/nebrulo/lx200"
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

tsan_options=${TSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")" && pwd)/headless_tsan.supp}
program_input="$work/program-input"
start_program() {
    program_runs=$((program_runs + 1))
    program_log="$work/program-$program_runs.log"
    rm -f "$program_input"
    mkfifo "$program_input" || fail "no FIFO for the program's console"
    TSAN_OPTIONS=$tsan_options "${program[@]}" "$@" <"$program_input" >"$program_log" 2>&1 &
    program_pid=$!
    exec 4>"$program_input"
}

console() {
    echo "$1" >&4
}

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
    exec 4>&-
}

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

replace_with_sed() {
    local file=$1 expression=$2
    sed "$expression" "$file" >"$file.tmp" && mv "$file.tmp" "$file"
}

# 1. Stellarium's first start writes its configuration.
start_stellarium
watched_pid=$stellarium_pid
wait_until 40 grep -qs "TelescopeControl *= *false" "$stellarium_dir/config.ini" ||
    fail "Stellarium wrote no config.ini with its plug-in list"
sleep 1
stop_stellarium
replace_with_sed "$stellarium_dir/config.ini" 's/^\(Exoplanets\|Novae\|Satellites\)\( *\)= true/\1\2= false/'

# 2. The program's first start switches the plug-in on and writes its own configuration:
# free ports for its servers and the serial face's link.
start_program
watched_pid=$program_pid
wait_until 20 test -f "$stellarium_dir/config.org" || fail "the program's start-up did not edit Stellarium's config.ini"
wait_until 20 grep -qs "^LX200_Serial" "$config_file" || fail "the program wrote no configuration file with LX200_Serial"
stop_program
for key in TCP_Port LX200_Port Encoder_Port Web_Port; do
    port=$(free_port) || fail "no free port"
    replace_with_sed "$config_file" "s/^\($key *= *\)[^\r]*/\1$port/"
done
replace_with_sed "$config_file" 's|^\(LX200_Serial *= *\)[^\r]*|\1~/.local/share/nebrulo/lx200|'
grep -q "^LX200_Serial = ~/.local/share/nebrulo/lx200" "$config_file" || fail "LX200_Serial could not be set"

# 3. Stellarium's second start, with the plug-in on, writes its device list.
start_stellarium
watched_pid=$stellarium_pid
wait_until 40 test -s "$telescope_dir/device_models.json" || fail "Stellarium wrote no device_models.json"
sleep 1
stop_stellarium
grep -q '"Meade LX200 (compatible)"' "$telescope_dir/device_models.json" ||
    fail "Stellarium's device list has no \"Meade LX200 (compatible)\""

# 4. The program's second start: the simulated box, the console in JSON, the serial face.
control_port=$(free_port) || fail "no free port"
start_program --simulate=usb "--sim-control=$control_port" --json
watched_pid=$program_pid
wait_until 20 test -f "$telescope_dir/telescopes.json" || fail "the program's start-up wrote no telescopes.json"
wait_until 20 test -L "$link" || fail "the program made no link $link: $(tail -n 5 "$program_log")"
echo "serial face: $link -> $(readlink "$link")"
version=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$telescope_dir/telescopes.json")
[ -n "$version" ] || fail "telescopes.json carries no version"
cat >"$telescope_dir/telescopes.json" <<JSON
{
    "1": {
        "connect_at_startup": true,
        "connection": "internal",
        "delay": 500000,
        "device_model": "Meade LX200 (compatible)",
        "equinox": "JNow",
        "name": "Serial LX200",
        "serial_port": "$link",
        "host_name": "localhost",
        "tcp_port": $(free_port)
    },
    "version": "$version"
}
JSON
# The tube high in the north: the sky's turning moves the place little while Stellarium
# reads it (declination about 82 degrees at the default site).
wait_until 20 python3 - "$control_port" <<'POINT' || fail "the simulator's control port did not take the tube's place"
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 2)
s.sendall(b"point 0 45\n")
sys.exit(0 if s.recv(100).startswith(b"ok") else 1)
POINT

mkdir -p "$stellarium_dir/scripts"
cat >"$stellarium_dir/scripts/startup.ssc" <<'SCRIPT'
for (var i = 0; i < 80; i++) {
    core.wait(1);
    var info = core.getObjectInfo("Serial LX200");
    if (info["found"])
        core.debug("nebrulo-test: telescope " + info["ra"] + " " + info["dec"]);
    if (i >= 20 && i % 4 == 0) {
        core.selectObjectByName("M13", true);
        TelescopeControl.slewTelescopeToSelectedObject(1);
        core.debug("nebrulo-test: slew " + i);
    }
}
SCRIPT

# 5. Stellarium's third start: its telescope on the serial face (the plug-in asks every
# connection for a TCP port, which a direct one does not use).
start_stellarium
watched_pid=$stellarium_pid
if ! wait_until 60 grep -q "nebrulo-test: telescope" "$stellarium_log"; then
    grep -h "Lx200\|elescope\|nebrulo-test" "$stellarium_log" | tail -n 20
    fail "Stellarium's telescope shows no place"
fi
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
sleep 5 # a few more reads
console "status"
wait_until 10 grep -q '"event":"position"' "$program_log" || fail "the program shows no position"
telescope=$(grep "nebrulo-test: telescope" "$stellarium_log" | tail -n 1)
position=$(grep '"event":"position"' "$program_log" | tail -n 1)
python3 - "$telescope" "$position" <<'CHECK' || fail "Stellarium's telescope is not where the program points"
import json, math, re, sys
numbers = re.findall(r"-?[0-9.]+(?:e-?[0-9]+)?", sys.argv[1].split("telescope", 1)[1])
ra, dec = float(numbers[0]), float(numbers[1])
p = json.loads(sys.argv[2])
def vector(ra, dec):
    ra, dec = math.radians(ra), math.radians(dec)
    return (math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec))
cosine = sum(a * b for a, b in zip(vector(ra, dec), vector(p["ra"], p["dec"])))
distance = math.degrees(math.acos(max(-1.0, min(1.0, cosine)))) * 60
print("Stellarium's telescope %.4f %.4f, the program %.4f %.4f: %.2f' apart" % (ra, dec, p["ra"], p["dec"], distance))
sys.exit(0 if distance < 1.0 else 1)
CHECK
if grep -qi "lx200.*error\|error.*lx200" "$stellarium_log"; then
    grep -i "lx200.*error\|error.*lx200" "$stellarium_log" | head -n 5
    fail "Stellarium's LX200 client logged reading errors"
fi

# Its slew to M13 sets the push-to target, named by its coordinates of date.
coordinate_target='{"event":"target","name":"RA '
if ! wait_until 60 grep -q "$coordinate_target" "$program_log"; then
    grep -h "nebrulo-test: slew\|Lx200" "$stellarium_log" | tail -n 10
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
stop_program
[ ! -e "$link" ] || fail "the link $link stays after the program"
echo "PASS: Stellarium's direct LX200 connection on the serial face follows the program and its slew set the target"
exit 0
