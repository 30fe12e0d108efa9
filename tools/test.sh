#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build's
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh test
jobs=$(nproc)

# One format for every source file, the repository's .clang-format.
find app search walk names platform tests bench -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run -Werror

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKUAISOU_BUILD_BENCH=OFF
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j 1

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKUAISOU_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake --build build-sanitize -j "$jobs"
# Leaks are checked in the core tests, which own every allocation they make;
# Qt's libraries keep caches for the life of the process.
export UBSAN_OPTIONS=print_stacktrace=1
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-sanitize --output-on-failure -j 1 -R '^core\.'
# The package is checked once, from the plain build.
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-sanitize --output-on-failure -j 1 -E '^(core|package)\.' \
    --no-tests=ignore

# Data races are faults: the core and the file services (the read-ahead
# workers among them) under ThreadSanitizer. Qt's libraries are not built for
# it, so the windows' suites stay out.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKUAISOU_BUILD_BENCH=OFF -DKUAISOU_BUILD_GUI=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j 1 -R '^core\.'

# The Windows program and the core suite, cross-built and run under Wine.
bash tools/test-windows.sh
