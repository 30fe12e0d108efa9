#!/usr/bin/env bash
# Builds the program's window and the whole-program benchmark (Release, in
# build-bench-window), makes the benchmark tree if it is not there yet, and
# times the real window against find over it on a real X server: an Xvfb of
# its own, the xcb platform, the window mapped, Start and Stop clicked through
# the server (xdotool). It prints *.tmp and *.*, the tree three times over,
# the longest pause of the event loop, Stop to summary, peak memory, the time
# from launch to the window shown and the X server's CPU time during a
# search, each beside its target. Then the same, in short, on the offscreen
# platform, which costs no window system at all.
#
# Then, for the final table, as root (each is left out, and said so, where it
# cannot run):
# - cold, *.tmp against find and fd -u -j8 (names alone), each timed run
#   after the kernel's caches are emptied, on Xvfb (bench_window_vs_find
#   --cold --tmp-only);
# - a slow share's first lines (where FUSE is at hand): the FUSE mirror of
#   the tests (tests/support/mirror_fs.cpp) over one folder of 120 files
#   (made once in /tmp/kuaisou-bench-slow-lengths), each lookup or attribute
#   call on a file taking 0.3 s and no lookup kept by the kernel, so that
#   every length query waits 0.3 s; the time from Start to the first line on
#   screen, to the 2nd and the 10th, and the most lines shown at once, each
#   search stopped at its 10th line (bench_window_vs_find --first-line);
# - as an ordinary user (nobody): the tree made again beside it (TREE-
#   unreadable) with about 4,600 of its 20,000 folders, all without
#   subfolders, unreadable (mode 000), and *.tmp, the window against find,
#   both run by that user on an Xvfb of its own, from a copy of the benchmark
#   it can reach (bench_window_vs_find --ordinary-user).
# At the end every figure of the final table is printed beside its target, in
# one table (bench_window_vs_find --report), as bench/results.md keeps them.
#
# fd (fd-find) is timed beside find where it is installed.
#
# --cold (root only) empties the kernel's caches before every timed run of
# either program (sync; echo 3 > /proc/sys/vm/drop_caches) and times *.tmp
# and *.* on Xvfb. --slow-share mounts the FUSE mirror of the tests
# (tests/support/mirror_fs.cpp) over a small tree of 208 files in 13 folders
# (made once in /tmp/kuaisou-bench-share), every call taking 25 ms and none
# kept by the kernel, and times *.tmp, *.* and a Stop click on it, on Xvfb;
# it is unmounted however the run ends. --first-line and --ordinary-user run
# that part of the final table alone.
#
# --hung (root only) runs in a mount namespace of its own, on an Xvfb of its
# own, with two FUSE mirrors mounted: a share with a folder that does not
# answer (mirror_fs --hang, for ten minutes) in each searched folder, and a
# network share (fuse.sshfs) whose root does not answer. It prints the
# longest pause between event pumps while a search waits on the hung folder,
# the time from a Stop click then to the summary box, the time from launch to
# the window shown while the network share is in the mount table, and, for
# the program itself (the kuaisou binary), the time from a close request
# (WM_DELETE_WINDOW, as a window manager sends it) during such a search to
# the window gone and to the process gone. Every call still hanging is
# aborted at the end (however the run ends), which ends the processes the
# kernel holds on the share.
#
# Usage: bench/run_window_bench.sh [--runs N] [--build-dir DIR] [--folders N]
#                                  [--cold | --slow-share | --hung | --first-line | --ordinary-user] [TREE_FOLDER]
#   TREE_FOLDER defaults to /tmp/kuaisou-bench-tree; N (at least 5 for the
#   targets' medians) to 5. --folders makes the trees of N folders instead of
#   20,000 (in /tmp/kuaisou-bench-tree-N by default), to check the script
#   quickly; their figures are not the targets'. Installs what it needs
#   (tools/deps.sh bench): Xvfb, xdotool, fd-find, FUSE (/dev/fuse,
#   fusermount3), python3-xlib; --cold, --hung and --ordinary-user need root.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$source_dir/build-bench-window"

all_arguments=("$@")
runs=5
runner_options=()
conditions=all
folders=
while [[ $# -gt 0 ]]; do
    case "$1" in
    --runs)
        runs="${2:?--runs needs a number}"
        runner_options=(--runs "$runs")
        shift 2
        ;;
    --build-dir)
        build_dir="${2:?--build-dir needs a folder}"
        shift 2
        ;;
    --folders)
        folders="${2:?--folders needs a number}"
        shift 2
        ;;
    --cold | --slow-share | --hung | --first-line | --ordinary-user)
        if [[ $conditions != all ]]; then
            echo "run_window_bench.sh: --cold, --slow-share, --hung, --first-line and --ordinary-user exclude" \
                "each other" >&2
            exit 2
        fi
        conditions="${1#--}"
        shift
        ;;
    *)
        break
        ;;
    esac
done
folder_count=${folders:-20000}
make_tree_options=()
default_tree=/tmp/kuaisou-bench-tree
if [[ -n $folders ]]; then
    make_tree_options=(--folders "$folders")
    default_tree=/tmp/kuaisou-bench-tree-$folders
fi
tree="${1:-$default_tree}"
is_root() { [[ $(id -u) -eq 0 ]]; }
if [[ ($conditions == cold || $conditions == ordinary-user) ]] && ! is_root; then
    echo "run_window_bench.sh: --$conditions needs root: to empty the kernel's caches before every run" \
        "(echo 3 > /proc/sys/vm/drop_caches), or to make folders unreadable and run as another user" >&2
    exit 2
fi
if [[ $conditions == hung ]]; then
    if ! is_root || [[ ! -w /dev/fuse ]]; then
        echo "run_window_bench.sh: --hung mounts FUSE shares in a mount namespace of its own, which needs root" \
            "and /dev/fuse; run it as root" >&2
        exit 2
    fi
    # The tests' helpers for the program on Xvfb and for FUSE shares.
    # shellcheck source=tests/qt/xvfb_session.sh
    . "$source_dir/tests/qt/xvfb_session.sh"
    in_own_mount_namespace bash "$0" "${all_arguments[@]}"
fi

bash "$source_dir/tools/deps.sh" bench
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKUAISOU_BUILD_GUI=ON -DBUILD_TESTING=OFF \
    -DKUAISOU_BUILD_BENCH=ON >/dev/null
targets=(bench_make_tree bench_window_vs_find)
[[ $conditions == all || $conditions == slow-share || $conditions == first-line ]] && targets+=(mirror_fs)
[[ $conditions == hung ]] && targets+=(mirror_fs kuaisou)
cmake --build "$build_dir" -j2 --target "${targets[@]}"

if [[ $conditions == hung ]]; then
    source "$source_dir/bench/hung_bench.sh"
    exit
fi

runner="$build_dir/bench/bench_window_vs_find"
mirror_fs="$build_dir/tests/support/mirror_fs"
# What the run leaves behind until it ends: its scratch folder, with the
# figures of the final table, and the shares it mounted.
work=$(mktemp -d /tmp/kuaisou-bench-window-XXXXXX)
chmod 755 "$work"
figures="$work/figures"
mounts=()
finish() {
    # A lazy unmount, so a search still in a call cannot keep the mount; the
    # daemon ends with its last call.
    for point in "${mounts[@]}"; do
        fusermount3 -u -z "$point" 2>/dev/null || true
        rmdir "$point" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

# An X server of our own on a free display (xvfb-run -a); its lock file names
# its process, whose CPU time the benchmark reads. -noreset, since the
# launch probes leave it without clients (tests/qt/xvfb_session.sh).
on_xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" bash -c
    'KUAISOU_BENCH_XSERVER_PID=$(tr -dc 0-9 <"/tmp/.X${DISPLAY#:}-lock") QT_QPA_PLATFORM=xcb exec "$0" "$@"')

# The figures that need FUSE: mirror_fs built (libfuse 3) and /dev/fuse open
# to this user.
fuse_at_hand() { [[ -x $mirror_fs && -w /dev/fuse ]] && command -v fusermount3 >/dev/null; }

# mount_share SOURCE OPTION...: mounts mirror_fs over SOURCE with its
# OPTIONs (then FUSE's -o ...) on a new folder, which it sets share to.
# The parts are run with || after them, where set -e does not hold: each
# step that can fail says so itself.
mount_share() {
    local source=$1
    shift
    share=$(mktemp -d /tmp/kuaisou-bench-mount-XXXXXX) || return 1
    mounts+=("$share")
    "$mirror_fs" "$@" "$source" "$share"
}

# The slow share's first lines. Its folder: 120 files, each of its own length,
# made once. Every lookup and attribute call on a file waits 0.3 s; folders
# answer at once. No lookup is kept by the kernel (entry_timeout=0), so each
# length query makes one, and the attributes it brings serve the stat that
# follows it (attr_timeout left as it is): one wait of 0.3 s per length.
share_files=120
share_length_ms=300
first_line_part() {
    local source=/tmp/kuaisou-bench-slow-lengths
    if [[ ! -e $source-complete ]]; then
        mkdir -p "$source" || return 1
        for i in $(seq 1 "$share_files"); do
            head -c "$((i * 53))" /dev/zero >"$source/file$i.dat" || return 1
        done
        touch "$source-complete"
    fi
    mount_share "$source" --file-attr-delay-ms "$share_length_ms" -o entry_timeout=0,negative_timeout=0 || return 1
    printf 'share_files %s\nshare_length_ms %s\n' "$share_files" "$share_length_ms" >>"$figures"
    echo "== a slow share's first lines: $share_files files, each length query $share_length_ms ms, on Xvfb"
    "${on_xvfb[@]}" "$runner" "${runner_options[@]}" --first-line --figures "$figures" "$share"
}

# The tree as an ordinary user sees it, some of its folders another user's.
# About 4,600 of the 20,000 folders, all of them folders without subfolders,
# are made unreadable (in proportion on a smaller tree).
ordinary_user=nobody
ordinary_user_part() {
    local unreadable=$((folder_count * 23 / 100))
    local locked="$tree-unreadable"
    # Made by root, whose umask may close the folders to others.
    (umask 022 && "$build_dir/bench/bench_make_tree" "${make_tree_options[@]}" --unreadable-leaves "$unreadable" \
        "$locked") || return 1
    # A copy of the benchmark where the user can reach it (a clone in a home
    # folder may be closed to others), in a folder of the user's own that
    # holds its home, its runtime folder and its figures.
    local home="$work/$ordinary_user"
    install -d -m 700 -o "$ordinary_user" "$home" "$home/runtime" || return 1
    install -m 755 "$runner" "$work/bench_window_vs_find" || return 1
    if ! runuser -u "$ordinary_user" -- test -r "$locked/.kuaisou-bench-tree-complete"; then
        echo "run_window_bench.sh: $ordinary_user cannot reach $locked; give the tree in a folder others may enter" >&2
        return 1
    fi
    printf 'ordinary_unreadable %s\nordinary_folders %s\n' "$unreadable" "$folder_count" >>"$figures"
    echo "== as an ordinary user ($ordinary_user), $unreadable of $folder_count folders unreadable, on Xvfb"
    local status=0
    runuser -u "$ordinary_user" -- env HOME="$home" XDG_RUNTIME_DIR="$home/runtime" "${on_xvfb[@]}" \
        "$work/bench_window_vs_find" "${runner_options[@]}" --ordinary-user --figures "$home/figures" "$locked" ||
        status=$?
    [[ ! -e $home/figures ]] || cat "$home/figures" >>"$figures"
    return "$status"
}

case $conditions in
first-line)
    fuse_at_hand || {
        echo "run_window_bench.sh: --first-line needs FUSE: mirror_fs (libfuse3-dev), fusermount3 and /dev/fuse" >&2
        exit 2
    }
    first_line_part
    exit
    ;;
ordinary-user)
    ordinary_user_part
    exit
    ;;
esac

"$build_dir/bench/bench_make_tree" "${make_tree_options[@]}" "$tree"

case $conditions in
slow-share)
    # The share's files: 13 folders (the root, 4 below it, 2 below each of
    # those) of 16 files each, one in four named *.tmp, each of its own size.
    share_source=/tmp/kuaisou-bench-share
    # Its marker lies beside it, and no name on the way to its files has a
    # dot, so that find and fd count the files alone, as the window does.
    if [[ ! -e $share_source-complete ]]; then
        for folder in "" a b c d a/a1 a/a2 b/b1 b/b2 c/c1 c/c2 d/d1 d/d2; do
            mkdir -p "$share_source/$folder"
            for i in $(seq 1 16); do
                extension=txt
                [[ $((i % 4)) -eq 0 ]] && extension=tmp
                head -c "$((i * 37))" /dev/zero >"$share_source/$folder/file$i.$extension"
            done
        done
        touch "$share_source-complete"
    fi
    mount_share "$share_source" --delay-ms 25 -o entry_timeout=0,attr_timeout=0,negative_timeout=0
    echo "== on Xvfb, the xcb platform"
    "${on_xvfb[@]}" "$runner" "${runner_options[@]}" --slow-share "$share"
    exit
    ;;
cold)
    # Cold, the figures are those of a real window only.
    echo "== on Xvfb, the xcb platform"
    "${on_xvfb[@]}" "$runner" "${runner_options[@]}" --cold "$tree"
    exit
    ;;
esac

# The whole run: every part whatever the others gave, then the final table.
status=0
echo "== on Xvfb, the xcb platform"
"${on_xvfb[@]}" "$runner" "${runner_options[@]}" --figures "$figures" "$tree" || status=1
echo
echo "== offscreen, for comparison (no window system)"
QT_QPA_PLATFORM=offscreen "$runner" "${runner_options[@]}" "$tree" || status=1
left_out=()
if is_root; then
    echo
    echo "== cold: *.tmp against find and fd, the caches emptied before every timed run, on Xvfb"
    "${on_xvfb[@]}" "$runner" "${runner_options[@]}" --cold --tmp-only --figures "$figures" "$tree" || status=1
else
    left_out+=("cold (emptying the caches needs root)")
fi
if fuse_at_hand; then
    echo
    first_line_part || status=1
else
    left_out+=("the slow share's first line (FUSE: mirror_fs, fusermount3 or /dev/fuse missing)")
fi
if is_root; then
    echo
    ordinary_user_part || status=1
else
    left_out+=("as an ordinary user (making folders unreadable and running as $ordinary_user need root)")
fi

echo
echo "== every figure beside its target$([[ -z $folders ]] || echo " (trees of $folders folders: not the targets' trees)")"
"$runner" --report "$figures" || status=1
for part in "${left_out[@]}"; do
    echo "not measured: $part"
done
exit "$status"
