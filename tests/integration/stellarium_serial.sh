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

TOTAL_SECONDS=170 # the whole run; ctest's own limit is above it
. "$(dirname "$0")/stellarium_common.sh"
link="$HOME/.local/share/nebrulo/lx200"

# 1. Stellarium's first start writes its configuration.
stellarium_first_start

# 2. The program's first start switches the plug-in on and writes its own configuration:
# free ports for its servers and the serial face's link.
start_program
watched_pid=$program_pid
wait_until 60 test -f "$stellarium_dir/config.org" || fail "the program's start-up did not edit Stellarium's config.ini"
wait_until 60 grep -qs "^LX200_Serial" "$config_file" || fail "the program wrote no configuration file with LX200_Serial"
stop_program
for key in TCP_Port LX200_Port Encoder_Port Web_Port; do
    port=$(free_port) || fail "no free port"
    replace_with_sed "$config_file" "s/^\($key *= *\)[^\r]*/\1$port/"
done
replace_with_sed "$config_file" 's|^\(LX200_Serial *= *\)[^\r]*|\1~/.local/share/nebrulo/lx200|'
# A site at 58 degrees north, where M13 (declination +36.5) never sets: the LX200 server
# refuses a slew below the horizon, which at the default site (52.4 degrees) M13 is for two
# hours and more of every day.
replace_with_sed "$config_file" "s/^\(Lat *= *\)[^\r]*/\158d00'00\"/"
grep -q "^Lat = 58d00'00\"" "$config_file" || fail "Lat could not be set"
grep -q "^LX200_Serial = ~/.local/share/nebrulo/lx200" "$config_file" || fail "LX200_Serial could not be set"

# 3. Stellarium's second start, with the plug-in on, writes its device list.
stellarium_writes_device_list
grep -q '"Meade LX200 (compatible)"' "$telescope_dir/device_models.json" ||
    fail "Stellarium's device list has no \"Meade LX200 (compatible)\""

# 4. The program's second start: the simulated box, the console in JSON, the serial face.
control_port=$(free_port) || fail "no free port"
start_program --simulate=usb "--sim-control=$control_port" --json
watched_pid=$program_pid
wait_until 60 test -f "$telescope_dir/telescopes.json" || fail "the program's start-up wrote no telescopes.json"
wait_until 60 test -L "$link" || fail "the program made no link $link: $(tail -n 5 "$program_log")"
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
# reads it (declination about 77 degrees at this site).
wait_until 60 python3 - "$control_port" <<'POINT' || fail "the simulator's control port did not take the tube's place"
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 2)
s.sendall(b"point 0 45\n")
sys.exit(0 if s.recv(100).startswith(b"ok") else 1)
POINT

# 5. Stellarium's third start: its telescope on the serial face (the plug-in asks every
# connection for a TCP port, which a direct one does not use).
if ! stellarium_runs_script "nebrulo-test: telescope" <<'SCRIPT'; then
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
    grep -h "Lx200\|elescope\|nebrulo-test" "$stellarium_log" | tail -n 20
    fail "Stellarium's telescope shows no place"
fi
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
# A few more reads.
telescope_reads() { grep -c "nebrulo-test: telescope" "$stellarium_log"; }
reads=$(telescope_reads)
more_reads() { [ "$(telescope_reads)" -ge $((reads + 5)) ]; }
wait_until 60 more_reads || fail "Stellarium's telescope stopped showing its place"
console "status"
wait_until 60 grep -q '"event":"position"' "$program_log" || fail "the program shows no position"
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

stop_stellarium
watched_pid=$program_pid
check_slew_on_m13 "$slew_target"
stop_program
[ ! -e "$link" ] || fail "the link $link stays after the program"
echo "PASS: Stellarium's direct LX200 connection on the serial face follows the program and its slew set the target"
exit 0
