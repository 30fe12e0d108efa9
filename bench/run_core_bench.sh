#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), makes the benchmark tree if
# it is not there yet, and times the core search against find over it; then
# measures the pauses between event pumps inside big folders (made once in
# PAUSES_FOLDER, /tmp/kuaisou-bench-pauses unless set).
#
# Usage: bench/run_core_bench.sh [--runs N] [TREE_FOLDER [PATTERN]]
#   TREE_FOLDER defaults to /tmp/kuaisou-bench-tree, PATTERN to *.tmp.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$source_dir/build-bench"

runner_options=()
if [[ "${1:-}" == --runs ]]; then
    runner_options=(--runs "${2:?--runs needs a number}")
    shift 2
elif [[ "${1:-}" == --runs=* ]]; then
    runner_options=("$1")
    shift
fi
tree="${1:-/tmp/kuaisou-bench-tree}"
pattern="${2:-*.tmp}"

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKUAISOU_BUILD_GUI=OFF -DBUILD_TESTING=OFF \
    -DKUAISOU_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j2 --target bench_make_tree bench_core_vs_find

"$build_dir/bench/bench_make_tree" "$tree"
status=0
"$build_dir/bench/bench_core_vs_find" "${runner_options[@]}" "$tree" "$pattern" || status=$?
"$build_dir/bench/bench_core_vs_find" "${runner_options[@]}" --pauses "${PAUSES_FOLDER:-/tmp/kuaisou-bench-pauses}" ||
    status=$?
exit "$status"
