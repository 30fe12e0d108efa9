#!/bin/sh
# Runs atspi_check.py against the program on a virtual display, with its own
# session bus and accessibility bus. Exits 77 (skipped) where the accessibility
# bus or Python's AT-SPI module is not installed (tools/deps.sh test installs them).
# Usage: atspi_check.sh PATH-TO-kuaisou
set -eu
program=${1:?usage: atspi_check.sh PATH-TO-kuaisou}
here=$(cd "$(dirname "$0")" && pwd)
# Debian's Python modules load in the system's python3, not in one first on PATH.
if ! command -v dbus-run-session >/dev/null || ! command -v Xvfb >/dev/null ||
    [ ! -x /usr/libexec/at-spi-bus-launcher ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: dbus-run-session, Xvfb, at-spi2-core or python3-pyatspi missing"
    exit 77
fi
exec dbus-run-session -- sh -s "$program" "$here" <<'INNER'
set -eu
program=$1
here=$2
work=$(mktemp -d)
trap 'kill $app $bus $xvfb 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/tree/sub"
printf 'abc' >"$work/tree/a.tmp"
printf '12345' >"$work/tree/sub/b.tmp"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$program" &
app=$!
/usr/bin/python3 "$here/atspi_check.py" "$work/tree"
INNER
