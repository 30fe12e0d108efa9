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
# fd (fd-find) is timed beside find where it is installed.
#
# --cold (root only) empties the kernel's caches before every timed run of
# either program (sync; echo 3 > /proc/sys/vm/drop_caches) and times *.tmp
# and *.* on Xvfb. --slow-share mounts the FUSE mirror of the tests
# (tests/support/mirror_fs.cpp) over a small tree of 208 files in 13 folders
# (made once in /tmp/kuaisou-bench-share), every call taking 25 ms and none
# kept by the kernel, and times *.tmp, *.* and a Stop click on it, on Xvfb;
# it is unmounted however the run ends.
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
# Usage: bench/run_window_bench.sh [--runs N] [--build-dir DIR] [--cold | --slow-share | --hung] [TREE_FOLDER]
#   TREE_FOLDER defaults to /tmp/kuaisou-bench-tree; N (at least 5 for the
#   targets' medians) to 5. Needs Xvfb and xdotool (tools/deps.sh), for
#   --slow-share FUSE (/dev/fuse, fusermount3), and for --hung root, FUSE,
#   unshare and python3-xlib.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$source_dir/build-bench-window"

all_arguments=("$@")
runs=5
runner_options=()
conditions=warm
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
    --cold | --slow-share | --hung)
        if [[ $conditions != warm ]]; then
            echo "run_window_bench.sh: --cold, --slow-share and --hung exclude each other" >&2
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
tree="${1:-/tmp/kuaisou-bench-tree}"
if [[ $conditions == cold && $(id -u) -ne 0 ]]; then
    echo "run_window_bench.sh: --cold empties the kernel's caches before every run" \
        "(echo 3 > /proc/sys/vm/drop_caches), which only root may do; run it as root" >&2
    exit 2
fi
if [[ $conditions == hung ]]; then
    if [[ $(id -u) -ne 0 || ! -w /dev/fuse ]]; then
        echo "run_window_bench.sh: --hung mounts FUSE shares in a mount namespace of its own, which needs root" \
            "and /dev/fuse; run it as root" >&2
        exit 2
    fi
    # The tests' helpers for the program on Xvfb and for FUSE shares.
    # shellcheck source=tests/qt/xvfb_session.sh
    . "$source_dir/tests/qt/xvfb_session.sh"
    in_own_mount_namespace bash "$0" "${all_arguments[@]}"
fi

bash "$source_dir/tools/deps.sh" test
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKUAISOU_BUILD_GUI=ON -DBUILD_TESTING=OFF \
    -DKUAISOU_BUILD_BENCH=ON >/dev/null
targets=(bench_make_tree bench_window_vs_find)
[[ $conditions == slow-share ]] && targets+=(mirror_fs)
[[ $conditions == hung ]] && targets+=(mirror_fs kuaisou)
cmake --build "$build_dir" -j2 --target "${targets[@]}"

if [[ $conditions == hung ]]; then
    source "$source_dir/bench/hung_bench.sh"
    exit
fi

"$build_dir/bench/bench_make_tree" "$tree"

if [[ $conditions == slow-share ]]; then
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
    share=$(mktemp -d /tmp/kuaisou-bench-share-mount-XXXXXX)
    # A lazy unmount, so a search still in a call cannot keep the mount; the
    # daemon ends with its last call.
    trap 'fusermount3 -u -z "$share" 2>/dev/null; rmdir "$share"' EXIT
    "$build_dir/tests/support/mirror_fs" --delay-ms 25 "$share_source" "$share" \
        -o entry_timeout=0,attr_timeout=0,negative_timeout=0
    tree="$share"
fi
if [[ $conditions != warm ]]; then
    runner_options+=("--$conditions")
fi

# An X server of our own on a free display (xvfb-run -a); its lock file names
# its process, whose CPU time the benchmark reads. -noreset, since the
# launch probes leave it without clients (tests/qt/xvfb_session.sh).
echo "== on Xvfb, the xcb platform"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" bash -c \
    'KUAISOU_BENCH_XSERVER_PID=$(tr -dc 0-9 <"/tmp/.X${DISPLAY#:}-lock") QT_QPA_PLATFORM=xcb exec "$0" "$@"' \
    "$build_dir/bench/bench_window_vs_find" "${runner_options[@]}" "$tree"
# Cold and on a slow share, the figures are those of a real window only.
[[ $conditions == warm ]] || exit 0
echo
echo "== offscreen, for comparison (no window system)"
QT_QPA_PLATFORM=offscreen "$build_dir/bench/bench_window_vs_find" "${runner_options[@]}" "$tree"
