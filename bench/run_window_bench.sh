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
# Usage: bench/run_window_bench.sh [--runs N] [--build-dir DIR] [TREE_FOLDER]
#   TREE_FOLDER defaults to /tmp/kuaisou-bench-tree; N (at least 5 for the
#   targets' medians) to 5. Needs Xvfb and xdotool (tools/deps.sh).
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$source_dir/build-bench-window"

runner_options=()
while [[ $# -gt 0 ]]; do
    case "$1" in
    --runs)
        runner_options=(--runs "${2:?--runs needs a number}")
        shift 2
        ;;
    --build-dir)
        build_dir="${2:?--build-dir needs a folder}"
        shift 2
        ;;
    *)
        break
        ;;
    esac
done
tree="${1:-/tmp/kuaisou-bench-tree}"

bash "$source_dir/tools/deps.sh" test
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKUAISOU_BUILD_GUI=ON -DBUILD_TESTING=OFF \
    -DKUAISOU_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j2 --target bench_make_tree bench_window_vs_find

"$build_dir/bench/bench_make_tree" "$tree"

# An X server of our own on a free display (xvfb-run -a); its lock file names
# its process, whose CPU time the benchmark reads.
echo "== on Xvfb, the xcb platform"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c \
    'KUAISOU_BENCH_XSERVER_PID=$(tr -dc 0-9 <"/tmp/.X${DISPLAY#:}-lock") QT_QPA_PLATFORM=xcb exec "$0" "$@"' \
    "$build_dir/bench/bench_window_vs_find" "${runner_options[@]}" "$tree"
echo
echo "== offscreen, for comparison (no window system)"
QT_QPA_PLATFORM=offscreen "$build_dir/bench/bench_window_vs_find" "${runner_options[@]}" "$tree"
