# The shared part of the whole-program checks against real Stellarium (Debian's 0.22) under
# Xvfb, sourced by stellarium_link.sh and stellarium_serial.sh once they have set TOTAL_SECONDS
# (the whole run's limit). Sourced, it checks the arguments (PROGRAM [ARGUMENTS...]), then runs
# the outer part, which exits, or sets up the inner part. Exit 77 (skipped) only when stellarium
# or Xvfb is not installed.
#   - the outer part (run_outer): a session of its own under xvfb-run, in which the sourcing
#     script runs again as the inner part, ended as a whole;
#   - the inner part's set-up (inner_setup) and helpers: a fresh folder as HOME, Stellarium and
#     the program started and ended (every process started here is ended on every path), the
#     program's console on a FIFO, waits with time limits, free ports, in-place edits;
#   - the steps both checks take: Stellarium's first and second starts (stellarium_first_start,
#     stellarium_writes_device_list), its start with a script (stellarium_runs_script) and the
#     check that a slew set the target on M13's place of date (check_slew_on_m13).

# ---- Outer part: a session of its own under xvfb-run, ended as a whole ----
# run_outer SCRIPT [ARGUMENTS...]: runs SCRIPT ARGUMENTS as the inner part and exits with its status.
run_outer() {
    local tool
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
            xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 -nolisten tcp" "$@" &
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
}

# ---- Inner part: under Xvfb, in the work folder ----
# inner_setup PROGRAM [ARGUMENTS...]: HOME and Stellarium's user folder in the work folder;
# program holds the program's command with -i<configuration file>.
inner_setup() {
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
    program_status=""
    stellarium_runs=0
    program_runs=0
    trap 'end_process "$stellarium_pid"; end_process "$program_pid"' EXIT
    # For a ThreadSanitizer build of the program: the suppressions of whole-program runs
    # (races inside the uninstrumented Qt libraries).
    tsan_options=${TSAN_OPTIONS:-suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/headless_tsan.supp}
    program_input="$work/program-input"
}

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

start_stellarium() {
    stellarium_runs=$((stellarium_runs + 1))
    stellarium_log="$work/stellarium-$stellarium_runs.log"
    stellarium --user-dir "$stellarium_dir" --full-screen no >"$stellarium_log" 2>&1 &
    stellarium_pid=$!
}

stop_stellarium() {
    end_process "$stellarium_pid"
    # A wait that watched Stellarium must not end at its first look because it is gone.
    [ "${watched_pid:-}" != "$stellarium_pid" ] || watched_pid=""
    stellarium_pid=""
}

# start_program [ARGUMENTS...]: the program with these arguments added, its standard
# input from the console FIFO held open on file descriptor 4 (commands: console "TEXT").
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

# Ends the program as a user would (SIGTERM) and requires it to end within 10 s; its exit
# status is then in program_status.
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
    program_status=$?
    exec 4>&-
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

# Stellarium's first start writes its configuration; its download plug-ins are then switched
# off to keep it quiet without a network.
stellarium_first_start() {
    start_stellarium
    watched_pid=$stellarium_pid
    wait_until 60 grep -qs "TelescopeControl *= *false" "$stellarium_dir/config.ini" ||
        fail "Stellarium wrote no config.ini with its plug-in list"
    sleep 1 # let it finish writing the files of its first start
    stop_stellarium
    replace_with_sed "$stellarium_dir/config.ini" 's/^\(Exoplanets\|Novae\|Satellites\)\( *\)= true/\1\2= false/'
}

# Stellarium's second start, with the plug-in on, writes its device list.
stellarium_writes_device_list() {
    start_stellarium
    watched_pid=$stellarium_pid
    wait_until 60 test -s "$telescope_dir/device_models.json" || fail "Stellarium wrote no device_models.json"
    sleep 1 # let it finish writing
    stop_stellarium
}

# stellarium_runs_script PATTERN: Stellarium started again, with the startup script read from
# standard input; succeeds once PATTERN is in its log (within 60 s), fails when it is not there
# by then or Stellarium has ended.
stellarium_runs_script() {
    mkdir -p "$stellarium_dir/scripts"
    cat >"$stellarium_dir/scripts/startup.ssc"
    start_stellarium
    watched_pid=$stellarium_pid
    wait_until 60 grep -q "$1" "$stellarium_log"
}

# check_slew_on_m13 SLEW_TARGET: the target event a slew set is within 1 degree of M13's place
# of date, as the console's own "target M13" gives it. Called once Stellarium is gone: its
# slews, again every few seconds, would replace the console's target before a busy machine
# has shown it.
check_slew_on_m13() {
    local slew_target=$1 m13_target
    console "target M13"
    wait_until 60 grep -q '"event":"target","name":"M13"' "$program_log" ||
        fail "the console's \"target M13\" was not answered"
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
}

# ---- What sourcing does ----
SKIP=77
if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi
[ -n "${NEBRULO_LINK_INNER:-}" ] || run_outer "$0" "$@"
inner_setup "$@"
