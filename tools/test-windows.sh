#!/usr/bin/env bash
# Builds the Windows program and its tests with mingw-w64 into build-windows/
# and runs them under Wine: the core suite against the real kernel32, and the
# end-to-end test that drives kuaisou.exe's window under Xvfb. Ends with one
# line, "test-windows: PASS" or "test-windows: FAIL", and the matching status.
# The Wine prefix is kept in build-windows/wineprefix (or $KUAISOU_WINEPREFIX).
set -uo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "test-windows: FAIL ($1)"
    exit 1
}

bash tools/deps.sh windows || fail "setting up"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    >/dev/null || fail "configuring"
cmake --build build-windows -j 2 || fail "building"

export WINEPREFIX="${KUAISOU_WINEPREFIX:-$PWD/build-windows/wineprefix}"
# Wine maps Unix file names through the locale's character set; the tests'
# Chinese names need a UTF-8 one, and so does reading the window's caption.
export LC_ALL=C.UTF-8
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
bash tests/win32/wine_prefix.sh || fail "making the Wine prefix"

# One display for both tests; Wine is left to finish while it is still there.
timeout 900 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    ctest --test-dir build-windows --output-on-failure -j 1
    status=$?
    timeout 60 wineserver -w
    exit $status'
status=$?
[ "$status" -eq 0 ] || fail "tests, status $status"
echo "test-windows: PASS"
