#!/bin/sh
# systemd-analyze verify of the service's unit, with its command pointing at the built
# program (the package is not installed here); any message counts as a failure.
#   verify_unit.sh UNIT PROGRAM
set -u
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
sed "s|^ExecStart=/usr/bin/nebrulo-headless|ExecStart=$2|" "$1" >"$d/nebrulo.service"
systemd-analyze verify --man=no "$d/nebrulo.service" >"$d/out" 2>&1
r=$?
cat "$d/out"
grep -q . "$d/out" && r=1
[ $r -eq 0 ] && echo "OK: systemd-analyze verify accepts the unit"
exit $r
