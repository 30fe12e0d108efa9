#!/bin/sh
# The program end to end under a virtual X server, driven by real X events:
# type a root into the path box and a pattern into the pattern box, click
# Start with the mouse, close the summary box with Enter, and see the closing
# caption; all with Qt's own options on the command line, which must change
# nothing, and under a soft limit of 64 open files, which the program raises
# to the hard limit as it starts. Usage: end_to_end_xvfb.sh PATH-TO-kuaisou
# Exits 77 (skipped) when Xvfb or xdotool is not installed.
set -u

program=${1:?usage: end_to_end_xvfb.sh PATH-TO-kuaisou}
# xdotool reads window names through the locale: without a UTF-8 one it
# cannot match the Chinese caption, whatever the window shows.
LC_ALL=C.UTF-8
export LC_ALL
for tool in Xvfb xdotool timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian: apt-get install xvfb xdotool)"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

. "$(dirname "$0")/xvfb_session.sh"

# A small tree: two files match, one does not.
mkdir -p "$work/tree/sub"
printf 'abc' >"$work/tree/one.e2e"
printf '12345' >"$work/tree/sub/two.e2e"
printf 'x' >"$work/tree/sub/other.txt"

start_xvfb

# Qt's own options on the command line change nothing: the program reads no
# command line, so it still shows on this display, laid out by its start-up.
# The soft limit is the shell's; the program, exec'd in its place, keeps the
# process id.
QT_QPA_PLATFORM=xcb sh -c 'ulimit -S -n 64 2>/dev/null; exec "$0" "$@"' \
    "$program" -platform offscreen -qwindowgeometry 300x200+0+0 -style fusion >"$work/app.log" 2>&1 &
app_pid=$!

find_window
# "Max open files SOFT HARD files" (platform/posix/descriptor_limit_posix.h).
# shellcheck disable=SC2046 # the line's fields
set -- $(grep '^Max open files' "/proc/$app_pid/limits")
[ "$4" = "$5" ] || fail "the program runs under a soft limit of $4 open files, the hard one being $5"
type_boxes "$work/tree" '*.e2e'

# Start's centre from the window's layout (xvfb_session.sh).
button_centres
# 12120 twips wide (the list's 12000 and 120), centred on the 1280-pixel screen.
[ "$WIDTH" -eq 808 ] && [ "$X" -eq 236 ] || fail "the window is ${WIDTH} wide at x ${X}, not 808 at 236"
xdotool mousemove --window "$win" "$start_x" "$y" click 1

wait_for 30 "the summary box after clicking Start at $start_x,$y of a ${WIDTH}x${HEIGHT} window" find_box

# While the summary is open the caption still names the last folder searched.
searching=$(xdotool getwindowname "$win")
[ "$searching" = "正在查找 $work/tree/sub/" ] || fail "caption during the summary: '$searching'"

xdotool windowfocus --sync "$box" key Return

closing='快速搜索文件,可方便模糊查找和打开...'
has_closing_caption() { [ "$(xdotool getwindowname "$win")" = "$closing" ]; }
wait_for 30 "the closing caption after Enter on the summary box" has_closing_caption

echo "PASS: searched $work/tree by real X events and saw the closing caption"
