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
#   4. the program's second start writes the plug-in's telescopes.json, which must name
#      that free port ("TCP_Port"); the program keeps running as the server;
#   5. Stellarium's third start must log "Connection established"; its start-up script
#      then selects M13 and slews the telescope to it, as Ctrl+1 does, and the program's
#      console (--json) must show a target named by coordinates within 1 degree of M13's
#      place of date, as the console's own "target M13" gives it.
# Every process started here is ended on every path. Exit 77 (skipped) only when
# stellarium or Xvfb is not installed.
set -u

TOTAL_SECONDS=110 # the whole run; ctest's own limit is above it
. "$(dirname "$0")/stellarium_common.sh"

# The program ends with status 0 after SIGTERM.
stop_program_cleanly() {
    stop_program
    [ "$program_status" -eq 0 ] || fail "the program ended with status $program_status after SIGTERM"
}

# 1. Stellarium's first start writes its configuration.
stellarium_first_start

# 2. The program's first start edits config.ini and writes its own configuration.
start_program
watched_pid=$program_pid
wait_until 60 test -f "$stellarium_dir/config.org" || fail "the program's start-up did not edit Stellarium's config.ini"
wait_until 60 grep -qs "^TCP_Port" "$config_file" || fail "the program wrote no configuration file with TCP_Port"
# config.org is made before config.ini is rewritten: wait for the rewrite itself.
wait_until 60 grep -qs "TelescopeControl *= *true" "$stellarium_dir/config.ini" ||
    fail "the telescope plug-in was not switched on"
stop_program_cleanly
port=$(free_port) || fail "no free port"
replace_with_sed "$config_file" "s/^\(TCP_Port *= *\)[^\r]*/\1$port/"
grep -q "^TCP_Port *= *$port" "$config_file" || fail "TCP_Port could not be set in $config_file"

# 3. Stellarium's second start, with the plug-in on, writes its device list.
stellarium_writes_device_list
[ ! -e "$telescope_dir/telescopes.json" ] || fail "telescopes.json exists before the program wrote it"

# 4. The program's second start writes telescopes.json and serves on the free port, its
# console in JSON. Stellarium's next start runs a start-up script of the user folder: M13
# selected, then the telescope slewed to it, again every 2 s (the first slew may come
# before the connection).
start_program --json
watched_pid=$program_pid
wait_until 60 test -f "$telescope_dir/telescopes.json" || fail "the program's start-up wrote no telescopes.json"
grep -q '"version": "0.4.1"' "$telescope_dir/telescopes.json" ||
    fail "telescopes.json does not carry the plug-in's version: $(grep version "$telescope_dir/telescopes.json")"
grep -Eq "\"tcp_port\": $port([^0-9]|\$)" "$telescope_dir/telescopes.json" ||
    fail "telescopes.json does not name the server's port $port: $(grep tcp_port "$telescope_dir/telescopes.json")"
wait_until 60 python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null ||
    fail "nothing listens on port $port"

# 5. Stellarium's third start connects to the program's server.
if ! stellarium_runs_script "Connection established" <<'SCRIPT'; then
core.selectObjectByName("M13", true);
for (var i = 0; i < 40; i++) {
    core.wait(2);
    TelescopeControl.slewTelescopeToSelectedObject(1);
    core.debug("nebrulo-test: slew " + i);
}
SCRIPT
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended while Stellarium was starting"
    fail "Stellarium logged no \"Connection established\""
fi
grep -h "TelescopeTCP\|Creating telescope" "$stellarium_log"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
# The program has seen the probe above come and go and Stellarium come, and sees
# Stellarium go.
clients_events() { grep -c '"event":"clients"' "$program_log"; }
last_clients_event() { grep '"event":"clients"' "$program_log" | tail -n 1; }
wait_until 60 test "$(clients_events)" -ge 3 || fail "the program did not report Stellarium's connection"
last_clients_event | grep -q '"stellarium":1' || fail "Stellarium is not among the clients: $(last_clients_event)"

# Stellarium's slew to M13 sets the push-to target, named by its coordinates of date.
coordinate_target='{"event":"target","name":"RA '
if ! wait_until 60 grep -q "$coordinate_target" "$program_log"; then
    grep -h "nebrulo-test\|[Ss]cript" "$stellarium_log"
    fail "Stellarium's slew to M13 set no target"
fi
slew_target=$(grep "$coordinate_target" "$program_log" | head -n 1)
echo "Stellarium's slew: $slew_target"

stop_stellarium
watched_pid=$program_pid
stellarium_gone() { last_clients_event | grep -q '"stellarium":0'; }
wait_until 60 stellarium_gone ||
    fail "the program did not report Stellarium's disconnection: $(last_clients_event)"
check_slew_on_m13 "$slew_target"
stop_program_cleanly
echo "PASS: Stellarium connected to the telescope server on port $port and its slew to M13 set the target"
exit 0
