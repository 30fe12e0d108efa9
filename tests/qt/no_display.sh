#!/bin/sh
# The program started where no display can be opened: one line on stderr that
# says so and names the variable to set, nothing on stdout, and exit status 1;
# no abort, so no core dump. Usage: no_display.sh PATH-TO-kuaisou
set -u

program=${1:?usage: no_display.sh PATH-TO-kuaisou}
# Run from a folder of its own below.
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Should the program abort after all, no core file is left behind: the exit
# status tells.
ulimit -c 0
failed=0

# A display number that no X server of this machine answers on.
display=4093
while [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done

# run WHAT EXPECTED-TEXT ENV...: starts the program with the environment
# changed by ENV (env's arguments) in an empty working folder.
run() {
    what=$1
    expected=$2
    shift 2
    (cd "$work" && exec env "$@" "$program" >"$work/out" 2>"$work/err" </dev/null)
    status=$?
    lines=$(wc -l <"$work/err")
    if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] || [ -s "$work/out" ] || ! grep -qF -- "$expected" "$work/err"; then
        echo "FAIL: $what: exit status $status (expected 1), $lines lines on stderr (expected 1 with '$expected'):"
        sed 's/^/  /' "$work/err" "$work/out"
        failed=1
    else
        echo "PASS: $what: $(cat "$work/err")"
    fi
}

run "no display at all" "cannot open the display: set DISPLAY" \
    -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
run "a display nobody answers on" "cannot open the display :$display; check DISPLAY" \
    -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$display"
# A control character in the variable does not make a second line.
run "a display name holding a line break" "cannot open the display :$display?x; check DISPLAY" \
    -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$(printf ':%s\nx' "$display")"
run "a platform that does not start" 'the Qt platform "no-such-platform" did not start; check QT_QPA_PLATFORM' \
    QT_QPA_PLATFORM=no-such-platform

exit "$failed"
