#!/bin/sh
# The program started while a network share hangs from its root: a FUSE file
# system (mirror_fs --hang-root) mounted as fuse.sshfs in a mount namespace of
# this script's own, where the program sees it in its mount table. The window
# must show with the share in its path box, a search of the share must keep
# the window answering, and a close request must end the program
# (hung_mount_check.py, over AT-SPI through atspi_session.sh).
# Usage: hung_mount_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs
# Exits 77 (skipped) without root, /dev/fuse, unshare, xdotool, python3-xlib
# or what atspi_session.sh needs.
set -u

program=${1:?usage: hung_mount_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs}
mirror_fs=${2:?usage: hung_mount_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs}
here=$(cd "$(dirname "$0")" && pwd)
LC_ALL=C.UTF-8
export LC_ALL
. "$here/xvfb_session.sh"
require_tools xdotool unshare
if ! /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    echo "SKIP: python3-xlib is not installed"
    exit 77
fi
in_own_mount_namespace sh "$0" "$@"

work=$(mktemp -d)
fs_pid=
trap end_share EXIT
trap 'exit 1' HUP INT TERM

mkdir -p "$work/src/d" "$work/mnt"
printf 'abc' >"$work/src/d/one.e2e"
# Not `mountpoint`: a stat of the mount point would hang. The daemon writes
# "r" once it answers calls, and "h" as a call begins to hang, which the
# check waits for before it closes the window.
"$mirror_fs" -f --hang-root --hang-limit 120 --ready-fd 3 "$work/src" "$work/mnt" -o subtype=sshfs \
    3>"$work/ready" >"$work/fs.log" 2>&1 &
fs_pid=$!
wait_for 20 "mirror_fs to answer on $work/mnt" test -s "$work/ready"
mounted() { grep -q " $work/mnt .* fuse\.sshfs " /proc/self/mountinfo; }
mounted || fail "no fuse.sshfs mount at $work/mnt in the mount table"

KUAISOU_HUNG_MOUNT=$work/mnt KUAISOU_HUNG_READY=$work/ready \
    sh "$here/../support/atspi_session.sh" "$program" "$here/hung_mount_check.py"
