#!/usr/bin/env bash
# Builds the program's window and the whole-program benchmark (Release, in
# build-bench-window), makes the benchmark tree if it is not there yet, and
# times the real window, offscreen, against find over it: *.tmp and *.*, the
# longest pause of the event loop, Stop to summary, peak memory and the time
# from launch to the window shown, each beside its target.
#
# Usage: bench/run_window_bench.sh [--runs N] [--build-dir DIR] [TREE_FOLDER]
#   TREE_FOLDER defaults to /tmp/kuaisou-bench-tree; N (at least 5 for the
#   targets' medians) to 5.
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

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKUAISOU_BUILD_GUI=ON -DBUILD_TESTING=OFF \
    -DKUAISOU_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j2 --target bench_make_tree bench_window_vs_find

"$build_dir/bench/bench_make_tree" "$tree"
QT_QPA_PLATFORM=offscreen "$build_dir/bench/bench_window_vs_find" "${runner_options[@]}" "$tree"
