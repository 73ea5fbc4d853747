#!/bin/bash
# Whole-program check that real Stellarium (Debian's 0.22) under Xvfb draws the telescope's
# reticle on the star the observer sees: the simulated tube is turned onto a star 7 degrees
# up through the simulator's air (lifted by some 7 arcminutes), and Stellarium, at the
# program's site, must put the telescope at that star's refraction-free (geometric)
# direction, not at the lifted image.
#
# Usage: refraction_stellarium.sh PROGRAM [ARGUMENTS...]
#   PROGRAM ARGUMENTS is the headless program; this script adds -i<configuration file>, the
#   simulated USB box with its control port, and --json.
# The start-up as in stellarium_link.sh: Stellarium's first start, the program's first start
# (telescope plug-in on, its configuration written), Stellarium's second start (device
# list), the program's second start (telescopes.json, the server on a free port), then
# Stellarium with a start-up script that puts the observer at the program's site and logs
# the telescope's direction every 2 s. Exit 77 (skipped) only when stellarium or Xvfb is
# not installed.
set -u

TOTAL_SECONDS=150 # the whole run; ctest's own limit is above it
. "$(dirname "$0")/stellarium_common.sh"

AZ_DEG=200  # the star's refraction-free azimuth (from north through east)
ALT_DEG=7   # and altitude, degrees
STEP_DEG=$(python3 -c 'print(360 / 16384)') # one encoder step of the simulated box

# simulator LINE: sends a line to the simulator's control port, prints its answer.
simulator() {
    python3 - "$sim_port" "$1" <<'ASK'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 10)
s.settimeout(30)
s.sendall((sys.argv[2] + "\n").encode())
answer = b""
while not answer.endswith(b"\n"):
    chunk = s.recv(256)
    if not chunk:
        break
    answer += chunk
print(answer.decode().strip())
ASK
}

stellarium_first_start

sim_port=$(free_port) || fail "no free port"
start_program --json --simulate=usb --sim-control=$sim_port
watched_pid=$program_pid
wait_until 60 test -f "$stellarium_dir/config.org" || fail "the program's start-up did not edit Stellarium's config.ini"
wait_until 60 grep -qs "^TCP_Port" "$config_file" || fail "the program wrote no configuration file with TCP_Port"
wait_until 60 grep -qs "TelescopeControl *= *true" "$stellarium_dir/config.ini" ||
    fail "the telescope plug-in was not switched on"
stop_program
port=$(free_port) || fail "no free port"
replace_with_sed "$config_file" "s/^\(TCP_Port *= *\)[^\r]*/\1$port/"
grep -q "^TCP_Port *= *$port" "$config_file" || fail "TCP_Port could not be set in $config_file"

stellarium_writes_device_list

sim_port=$(free_port) || fail "no free port"
start_program --json --simulate=usb --sim-control=$sim_port
watched_pid=$program_pid
wait_until 60 test -f "$telescope_dir/telescopes.json" || fail "the program's start-up wrote no telescopes.json"
replace_with_sed "$telescope_dir/telescopes.json" "s/\"tcp_port\": *[0-9]*/\"tcp_port\": $port/"
telescope=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["1"]["name"])' \
    "$telescope_dir/telescopes.json") || fail "telescopes.json names no telescope"
wait_until 60 grep -q '"event":"position"' "$program_log" || fail "the program reports no position"

# The tube onto the star as the air shows it; the program's site for Stellarium.
answer=$(simulator "sky $AZ_DEG $ALT_DEG")
[ "$answer" = ok ] || fail "the simulator refused \"sky $AZ_DEG $ALT_DEG\": $answer"
echo "simulator: $(simulator state)"
read -r lat lon < <(python3 - "$config_file" <<'SITE'
import re, sys
text = open(sys.argv[1], encoding="latin-1").read()
def angle(name):
    m = re.search(r"^%s *= *([+-]?)(\d+)d(\d+)'([\d.]+)\"" % name, text, re.M)
    sign = -1 if m.group(1) == "-" else 1
    return sign * (int(m.group(2)) + int(m.group(3)) / 60 + float(m.group(4)) / 3600)
print(angle("Lat"), angle("Long"))
SITE
)
[ -n "${lon:-}" ] || fail "no site in $config_file"

if ! stellarium_runs_script "nebrulo-reticle .*altitude" <<SCRIPT; then
core.setObserverLocation($lon, $lat, 0, 0, "Nebrulo site", "Earth");
for (var i = 0; i < 40; i++) {
    core.wait(2);
    var info = core.getObjectInfo("$telescope");
    core.debug("nebrulo-reticle " + JSON.stringify(info));
}
SCRIPT
    grep -h "nebrulo-reticle\|TelescopeTCP" "$stellarium_log" | tail -n 5
    fail "Stellarium logged no direction of the telescope"
fi
# A few reports once the connection is there (the first may come before the first position).
reticle_reports() { grep -c 'nebrulo-reticle .*altitude' "$stellarium_log"; }
enough_reports() { [ "$(reticle_reports)" -ge 4 ]; }
wait_until 60 enough_reports || fail "Stellarium logged the telescope's direction too few times"
# Its log line: script:  "nebrulo-reticle {\"name\":...}", the text quoted as a JSON string.
reticle=$(grep -o '"nebrulo-reticle .*"' "$stellarium_log" | tail -n 1)
python3 - "$reticle" "$AZ_DEG" "$ALT_DEG" "$STEP_DEG" <<'CHECK' || fail "Stellarium's reticle is not on the star"
import json, math, sys
info = json.loads(json.loads(sys.argv[1])[len("nebrulo-reticle "):])
az, alt, step = (float(v) for v in sys.argv[2:5])
def apart(az1, alt1, az2, alt2):
    a1, h1, a2, h2 = (math.radians(v) for v in (az1, alt1, az2, alt2))
    c = math.sin(h1) * math.sin(h2) + math.cos(h1) * math.cos(h2) * math.cos(a1 - a2)
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))
# Stellarium counts azimuth from north through east as the program does (its "azimuth"
# fields), and gives the geometric direction beside the apparent (refracted) one.
geometric = apart(info["azimuth-geometric"], info["altitude-geometric"], az, alt)
print("reticle %.4f %.4f (geometric), the star %.4f %.4f: %.0f arcseconds apart" % (
    info["azimuth-geometric"], info["altitude-geometric"], az, alt, geometric * 3600))
sys.exit(0 if geometric <= 2 * step else 1)
CHECK
stop_stellarium
stop_program
echo "PASS: Stellarium draws the telescope on the star the tube shows, with the refraction taken away"
exit 0
