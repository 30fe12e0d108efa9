#!/bin/sh
# The program end to end under a virtual X server, driven by real X events:
# type a root into the path box and a pattern into the pattern box, click
# Start with the mouse, close the summary box with Enter, and see the closing
# caption; all with Qt's own options on the command line, which must change
# nothing. Usage: end_to_end_xvfb.sh PATH-TO-kuaisou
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

fail() {
    echo "FAIL: $*"
    if [ -s "$work/app.log" ]; then
        echo "program output:"
        sed 's/^/  /' "$work/app.log"
    fi
    exit 1
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds; fails with
# WHAT once SECONDS have passed.
wait_for() {
    limit=$1
    what=$2
    shift 2
    deadline=$(($(date +%s) + limit))
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$what (waited ${limit}s)"
        if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
            fail "the program ended while waiting for: $what"
        fi
        sleep 0.1
    done
}

# A small tree: two files match, one does not.
mkdir -p "$work/tree/sub"
printf 'abc' >"$work/tree/one.e2e"
printf '12345' >"$work/tree/sub/two.e2e"
printf 'x' >"$work/tree/sub/other.txt"

# A display of our own: Xvfb picks a free number and writes it to fd 3.
# 96 DPI makes one pixel 15 twips, which the click position below relies on.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 20 "Xvfb to report its display number" test -s "$work/display"
DISPLAY=:$(cat "$work/display")
export DISPLAY

# Qt's own options on the command line change nothing: the program reads no
# command line, so it still shows on this display, laid out by its start-up.
QT_QPA_PLATFORM=xcb "$program" -platform offscreen -qwindowgeometry 300x200+0+0 -style fusion \
    >"$work/app.log" 2>&1 &
app_pid=$!

caption=速搜索文件
win=$(timeout 30 xdotool search --sync --onlyvisible --name "^${caption}\$" | head -n 1)
[ -n "$win" ] || fail "no window captioned $caption appeared within 30s"

# Keyboard focus starts in the pattern box; Shift+Tab goes back to the path box.
xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 10 '*.e2e'
xdotool key --clearmodifiers shift+Tab ctrl+a
xdotool type --delay 10 "$work/tree"

# Start's centre from the window's layout: the list fills the top, the row of
# controls begins 100 twips below it and the two 1695-twip buttons, 100 apart,
# are centred on the window's width. No window manager runs, so the window
# has no frame and its outer size is its client size.
eval "$(xdotool getwindowgeometry --shell "$win")"
# 12120 twips wide (the list's 12000 and 120), centred on the 1280-pixel screen.
[ "$WIDTH" -eq 808 ] && [ "$X" -eq 236 ] || fail "the window is ${WIDTH} wide at x ${X}, not 808 at 236"
form_w=$((WIDTH * 15))
form_h=$((HEIGHT * 15))
start_left=$(((form_w - 1695 - 100 - 1695) / 2))
start_top=$((form_h - 500 - 495 + 100))
x=$(((start_left + 1695 / 2) / 15))
y=$(((start_top + 495 / 2) / 15))
xdotool mousemove --window "$win" "$x" "$y" click 1

find_box() {
    box=$(xdotool search --onlyvisible --name '^kuaisou$' 2>/dev/null | head -n 1)
    [ -n "$box" ]
}
wait_for 30 "the summary box after clicking Start at $x,$y of a ${WIDTH}x${HEIGHT} window" find_box

# While the summary is open the caption still names the last folder searched.
searching=$(xdotool getwindowname "$win")
[ "$searching" = "正在查找 $work/tree/sub/" ] || fail "caption during the summary: '$searching'"

xdotool windowfocus --sync "$box" key Return

closing='快速搜索文件,可方便模糊查找和打开...'
has_closing_caption() { [ "$(xdotool getwindowname "$win")" = "$closing" ]; }
wait_for 30 "the closing caption after Enter on the summary box" has_closing_caption

echo "PASS: searched $work/tree by real X events and saw the closing caption"
