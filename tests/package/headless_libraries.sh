#!/bin/sh
# The headless executable needs no library of a screen: no Qt GUI, Widgets, Multimedia or
# OpenGL, no X11, Wayland or OpenGL libraries, neither directly nor through those it needs.
set -e
program="$1"
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $program"; exit 1; }
echo "$program needs:"; echo "$needed"
bad=$(echo "$needed" | grep -E 'Qt6(Gui|Widgets|Multimedia|OpenGL)|lib(GL|EGL|GLX|X11|xcb|wayland)' || true)
if [ -n "$bad" ]; then echo "FAIL: it links $bad"; exit 1; fi
# Everything loaded, transitively.
all=$(ldd "$program")
bad=$(echo "$all" | grep -E 'Qt6(Gui|Widgets|Multimedia|OpenGL)|lib(GL|EGL|GLX|X11|xcb|wayland)' || true)
if [ -n "$bad" ]; then echo "FAIL: it loads $bad"; exit 1; fi
echo "OK: no GUI library"
