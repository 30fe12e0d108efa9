#!/usr/bin/env bash
# Builds the Windows program, its tests, its installer and its portable zip
# with mingw-w64 into build-windows/ and runs the tests under Wine: the core
# suite against the real kernel32, the end-to-end test that drives
# kuaisou.exe's window under Xvfb, the check of its version resource and icon,
# and the installer's silent install and uninstall (tests/win32/installer_check.sh,
# in a fresh prefix, build-windows/wineprefix-install, each run). Ends with
# one line, "test-windows: PASS" or "test-windows: FAIL", and the matching
# status. The tests' Wine prefix is kept in build-windows/wineprefix (or
# $KUAISOU_WINEPREFIX).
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
cmake --build build-windows -j 2 --target installer portable || fail "making the installer and the zip"

export WINEPREFIX="${KUAISOU_WINEPREFIX:-$PWD/build-windows/wineprefix}"
# Wine maps Unix file names through the locale's character set; the tests'
# Chinese names need a UTF-8 one, and so does reading the window's caption.
export LC_ALL=C.UTF-8
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
bash tests/win32/wine_prefix.sh || fail "making the Wine prefix"

# One display for every test; Wine is left to finish while it is still there.
# Then the installer in a fresh prefix of its own: installed silently, the
# installed program driven end to end, uninstalled silently.
timeout 1200 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
    ctest --test-dir build-windows --output-on-failure -j 1
    status=$?
    timeout 60 wineserver -w
    bash tests/win32/installer_check.sh build-windows || status=1
    exit $status'
status=$?
[ "$status" -eq 0 ] || fail "tests, status $status"
echo "test-windows: PASS"
