#!/bin/bash
# The program under a virtual X server, closed while its search waits on a
# share's folder that does not answer: a FUSE file system (mirror_fs) whose
# folder "stuck" answers no call until this script takes the share down. Start by a
# real click, wait until the caption names the hung folder and the share
# holds a call in it, then send a close request (WM_DELETE_WINDOW, as a
# window manager does): the window goes, and the process ends and is
# collected while the folder still hangs. The hung call is a share helper's
# (docs/decisions.md, D22); made by the program's own thread, the kernel
# would keep the process until the share answered. With --through-link the
# root typed is a link to the share, outside it: the calls still go where the
# link leads, to the helper.
# Usage: hung_close_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs [--through-link]
# Exits 77 (skipped) without root, /dev/fuse, Xvfb, xdotool, unshare or
# python3-xlib.
set -u

program=${1:?usage: hung_close_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs}
mirror_fs=${2:?usage: hung_close_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs}
through_link=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
LC_ALL=C.UTF-8
export LC_ALL
. "$here/xvfb_session.sh"
require_tools Xvfb xdotool unshare mountpoint
if ! /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    echo "SKIP: python3-xlib is not installed"
    exit 77
fi
in_own_mount_namespace bash "$0" "$@"

work=$(mktemp -d)
xvfb_pid=
app_pid=
fs_pid=
guard_pid=
trap end_share_session EXIT
trap 'exit 1' HUP INT TERM

hung_share_tree "$work/src"
mkdir -p "$work/mnt"
# The hang lasts until the share is taken down at the end (300 s at most, the
# daemon's last guard).
"$mirror_fs" -f --hang stuck --hang-limit 300 --ready-fd 3 "$work/src" "$work/mnt" \
    3>"$work/ready" >"$work/fs.log" 2>&1 &
fs_pid=$!
wait_for 20 "mirror_fs to mount $work/mnt" mountpoint -q "$work/mnt"

root=$work/mnt
if [ "$through_link" = --through-link ]; then
    root=$work/link
    ln -s "$work/mnt" "$root"
fi
search_into_hung_folder "$root"

/usr/bin/python3 "$here/../support/close_request.py" --timeout 10 --pid "$app_pid" "$win" ||
    fail "the window stayed after the close request"

# Collected while the folder still hangs. The 20 s clock is only a guard
# that fails the test instead of waiting out a process the kernel keeps.
sleep 20 &
guard_pid=$!
wait -n -p ended "$app_pid" "$guard_pid"
status=$?
[ "$ended" = "$app_pid" ] || fail "the program was not collected within 20 s of the close request"
app_pid=
echo "PASS: the program ended at the close request (status $status) while $root/b/stuck did not answer"
