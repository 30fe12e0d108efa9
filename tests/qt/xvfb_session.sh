# Shared by the end-to-end scripts that drive the program under Xvfb (sourced,
# not run). The script sets $work (a scratch folder whose app.log holds the
# program's output) and $app_pid once the program runs.

# require_tools TOOL...: skips the test (exit 77) when one is not installed.
require_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
}

# in_own_mount_namespace SHELL SCRIPT ARGUMENT...: for a script that mounts a
# FUSE file system. Skips the test (exit 77) without root and /dev/fuse; else
# runs SCRIPT again with SHELL (sh, bash), once, in a mount namespace of its
# own, which the kernel takes away with it, mounts included, whatever happens.
in_own_mount_namespace() {
    if [ "$(id -u)" -ne 0 ] || [ ! -w /dev/fuse ]; then
        echo "SKIP: mounting a FUSE file system in a mount namespace of its own needs root and /dev/fuse"
        exit 77
    fi
    if [ -z "${KUAISOU_OWN_MOUNTS:-}" ]; then
        KUAISOU_OWN_MOUNTS=1 exec unshare -m --propagation private "$@"
    fi
}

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
        if [ -n "${app_pid:-}" ] && ! kill -0 "$app_pid" 2>/dev/null; then
            fail "the program ended while waiting for: $what"
        fi
        sleep 0.1
    done
}

# A display of our own: Xvfb picks a free number and writes it to fd 3.
# 96 DPI makes one pixel 15 twips, which the click positions rely on.
# -noreset: without it the server resets whenever its last client leaves
# (an xdotool call, a benchmark's launch probe), and a program that connects
# meanwhile cannot open the display (about one start in fifty here). Sets
# xvfb_pid and DISPLAY.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 20 "Xvfb to report its display number" test -s "$work/display"
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
}

# The centres of Start (start_x, y) and Stop (stop_x, y) in window $win, from
# the window's layout: the list fills the top, the row of controls begins 100
# twips below it and the two 1695-twip buttons, 100 apart, are centred on the
# window's width. No window manager runs, so the window has no frame and its
# outer size is its client size. Also sets WIDTH, HEIGHT, X and Y.
button_centres() {
    eval "$(xdotool getwindowgeometry --shell "$win")"
    form_w=$((WIDTH * 15))
    form_h=$((HEIGHT * 15))
    start_left=$(((form_w - 1695 - 100 - 1695) / 2))
    start_top=$((form_h - 500 - 495 + 100))
    y=$(((start_top + 495 / 2) / 15))
    start_x=$(((start_left + 1695 / 2) / 15))
    stop_x=$(((start_left + 1695 + 100 + 1695 / 2) / 15))
}

# Whether the summary box shows; sets box.
find_box() {
    box=$(xdotool search --onlyvisible --name '^kuaisou$' 2>/dev/null | head -n 1)
    [ -n "$box" ]
}

# The program's window, once it shows under its first caption; sets win.
find_window() {
    caption=速搜索文件
    win=$(timeout 30 xdotool search --sync --onlyvisible --name "^${caption}\$" | head -n 1)
    [ -n "$win" ] || fail "no window captioned $caption appeared within 30s"
}

# type_boxes ROOT PATTERN: types both boxes of window $win as a user does.
# Keyboard focus starts in the pattern box; Shift+Tab goes back to the path box.
type_boxes() {
    xdotool windowfocus --sync "$win"
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 10 "$2"
    xdotool key --clearmodifiers shift+Tab ctrl+a
    xdotool type --delay 10 "$1"
}

# hung_share_tree FOLDER: the tree that the hung-share scripts mount with
# mirror_fs --hang stuck: a/one.e2e, b/stuck/f.e2e and z/two.e2e. The hung
# folder has no earlier sibling: a share that answers one lookup in a folder
# at a time lets a worker reading ahead into a hung folder hold back the
# lookup of a sibling before it too (docs/decisions.md, D21).
hung_share_tree() {
    mkdir -p "$1/a" "$1/b/stuck" "$1/z"
    printf 'abc' >"$1/a/one.e2e"
    printf '12345' >"$1/b/stuck/f.e2e"
    printf 'xy' >"$1/z/two.e2e"
}

# abort_fuse_calls FOLDER: fails every call on the FUSE mounts at and below
# FOLDER at once, those begun and those to come, whatever their daemons do:
# it aborts their connections (fusectl's abort files, fusectl mounted first
# where it is not; call it in a mount namespace of the script's own). A
# process held in the kernel by a call on such a share then ends.
abort_fuse_calls() {
    [ -d /sys/fs/fuse/connections ] || return 0
    grep -qs ' /sys/fs/fuse/connections ' /proc/self/mountinfo ||
        mount -t fusectl fusectl /sys/fs/fuse/connections 2>/dev/null || return 0
    # Mount id, parent id, major:minor (the minor is the connection's number),
    # root, mount point.
    while read -r _ _ device _ point _; do
        case $point in
        "$1" | "$1"/*)
            { echo 1 >"/sys/fs/fuse/connections/${device#*:}/abort"; } 2>/dev/null || true
            ;;
        esac
    done </proc/self/mountinfo
}

# Takes down a test's FUSE shares, mounted in $work, and the folder: every
# call on them fails at once, so that no process waits on them any more;
# ending the daemons ($fs_pid, one or more) unmounts; the lazy unmount is for
# a daemon that died first. Then waits for the script's children and
# removes $work.
end_share() {
    abort_fuse_calls "$work"
    # shellcheck disable=SC2086 # one or more process ids
    [ -z "${fs_pid:-}" ] || kill $fs_pid 2>/dev/null || true
    wait 2>/dev/null
    for point in "$work"/*; do
        umount -l "$point" 2>/dev/null || true
    done
    rm -rf "$work"
}

# What a share test leaves at its exit: the processes it started
# ($guard_pid, $app_pid and $xvfb_pid, those set) are ended, then its shares
# are taken down (end_share).
end_share_session() {
    for pid in ${guard_pid:-} ${app_pid:-} ${xvfb_pid:-}; do
        kill "$pid" 2>/dev/null
    done
    end_share
}

# search_into_hung_folder [ROOT]: starts $program on a new X server,
# searches ROOT ($work/mnt by default: the share mounted there, a
# hung_share_tree served by mirror_fs --hang stuck --ready-fd 3 with fd 3 on
# $work/ready, or a link to it) for *.e2e by a real click on Start, and waits
# until the caption names its hung folder b/stuck and a call in that folder
# hangs. The caption comes when the search asks for the folder, which its
# worker's share helper may not have done yet: on a loaded machine a test
# that went on at the caption alone could stop or close a search that never
# waited on the share. Sets app_pid, win and the buttons' centres.
search_into_hung_folder() {
    hung_root=${1:-$work/mnt}
    start_xvfb
    QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
    app_pid=$!
    find_window
    type_boxes "$hung_root" '*.e2e'
    button_centres
    xdotool mousemove --window "$win" "$start_x" "$y" click 1
    in_hung_folder() { [ "$(xdotool getwindowname "$win")" = "正在查找 $hung_root/b/stuck/" ]; }
    wait_for 30 "the caption naming the hung folder" in_hung_folder
    # The daemon writes "h" to its ready file as a call begins to hang.
    share_hangs() { grep -q h "$work/ready"; }
    wait_for 30 "a call to hang in the folder stuck" share_hangs
}
