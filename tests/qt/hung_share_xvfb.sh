#!/bin/sh
# The program under a virtual X server on a share that hangs: a FUSE file
# system (mirror_fs) whose folder "stuck" answers no call. Start by a real
# click, wait until the caption names the hung folder and a call in it hangs,
# click Stop: the summary box comes at once, although the folder still does
# not answer (it would for a minute), and Enter brings the closing caption.
# Usage: hung_share_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs
# Exits 77 (skipped) without root, /dev/fuse, Xvfb, xdotool or unshare.
set -u

program=${1:?usage: hung_share_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs}
mirror_fs=${2:?usage: hung_share_xvfb.sh PATH-TO-kuaisou PATH-TO-mirror_fs}
LC_ALL=C.UTF-8
export LC_ALL
. "$(dirname "$0")/xvfb_session.sh"
require_tools Xvfb xdotool timeout unshare mountpoint
in_own_mount_namespace sh "$0" "$@"

work=$(mktemp -d)
xvfb_pid=
app_pid=
fs_pid=
trap end_share_session EXIT
trap 'exit 1' HUP INT TERM

hung_share_tree "$work/src"
mkdir -p "$work/mnt"
"$mirror_fs" -f --hang stuck --hang-limit 60 --ready-fd 3 "$work/src" "$work/mnt" \
    3>"$work/ready" >"$work/fs.log" 2>&1 &
fs_pid=$!
wait_for 20 "mirror_fs to mount $work/mnt" mountpoint -q "$work/mnt"

search_into_hung_folder

# The window answers while the folder hangs: Stop's click is handled and the
# summary of what was found before the folder shows, long before the hung
# call could end (60 s).
xdotool mousemove --window "$win" "$stop_x" "$y" click 1
wait_for 10 "the summary box after Stop while the folder hangs" find_box
mountpoint -q "$work/mnt" || fail "the share was gone before Stop was handled"

xdotool windowfocus --sync "$box" key Return
closing='快速搜索文件,可方便模糊查找和打开...'
has_closing_caption() { [ "$(xdotool getwindowname "$win")" = "$closing" ]; }
wait_for 10 "the closing caption after Enter on the summary box" has_closing_caption

echo "PASS: Stop ended a search of $work/mnt while its folder stuck did not answer"
