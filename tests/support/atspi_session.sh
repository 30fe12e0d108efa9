#!/bin/sh
# Runs a check script against the program on a virtual display, with its own
# session bus and accessibility bus, and with the Orca screen reader speaking
# into a file when asked (tests/qt/orca_speech.py). The check is run as
# `/usr/bin/python3 CHECK ROOT [SPEECH-FILE]`, ROOT a folder it may fill.
# Exits 77 (skipped) where the accessibility bus, Python's AT-SPI module or
# (when asked for) Orca is not installed (tools/deps.sh test installs them).
# Usage: atspi_session.sh PATH-TO-kuaisou CHECK.py [orca]
set -eu
program=${1:?usage: atspi_session.sh PATH-TO-kuaisou CHECK.py [orca]}
check=${2:?usage: atspi_session.sh PATH-TO-kuaisou CHECK.py [orca]}
orca=${3:-}
speaker=$(cd "$(dirname "$0")/../qt" && pwd)/orca_speech.py
# Debian's Python modules load in the system's python3, not in one first on PATH.
if ! command -v dbus-run-session >/dev/null || ! command -v Xvfb >/dev/null ||
    [ ! -x /usr/libexec/at-spi-bus-launcher ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: dbus-run-session, Xvfb, at-spi2-core or python3-pyatspi missing"
    exit 77
fi
if [ -n "$orca" ] && { [ ! -f /usr/bin/orca ] || ! /usr/bin/python3 -c 'import orca.speechserver' 2>/dev/null; }; then
    echo "SKIP: orca missing"
    exit 77
fi
exec dbus-run-session -- sh -s "$program" "$check" "$orca" "$speaker" <<'INNER'
set -eu
program=$1
check=$2
orca=$3
speaker=$4
work=$(mktemp -d)
app= reader=
# A program that a check closed has ended already: kill fails for it.
trap 'kill $app $reader $bus $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/tree/sub" "$work/home"
printf 'abc' >"$work/tree/a.tmp"
printf '12345' >"$work/tree/sub/b.tmp"
# -noreset: a server that resets when its last client leaves (the bus
# launcher's, say) refuses the program while it does.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
speech=
if [ -n "$orca" ]; then
    # Orca's settings in a home of its own; it says it is on once it
    # listens, and the program's window must come after that.
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
    speech="$work/speech"
    : >"$speech"
    ORCA_SPEECH_FILE="$speech" /usr/bin/python3 "$speaker" --replace >"$work/orca.out" 2>&1 </dev/null &
    reader=$!
    tries=0
    while [ ! -s "$speech" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 600 ]; then echo "FAIL: Orca did not start"; cat "$work/orca.out"; exit 1; fi
        sleep 0.1
    done
fi
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$program" &
app=$!
/usr/bin/python3 "$check" "$work/tree" $speech
INNER
