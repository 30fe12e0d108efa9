#!/usr/bin/env bash
# Sets up, builds and starts kuaisou on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKUAISOU_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target kuaisou
exec ./build/app/qt/kuaisou
