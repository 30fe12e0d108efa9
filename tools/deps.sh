#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when
# any of them is missing. Usage: tools/deps.sh build|test|bench|run|windows|release
set -euo pipefail

# libgoogle-perftools-dev: tcmalloc, the program's allocator on Linux.
build=(cmake make g++ pkg-config libgtest-dev qt6-base-dev dpkg-dev libgoogle-perftools-dev)
# The window's tests under Xvfb and its screen-reader checks over AT-SPI and
# with Orca; the package's checks (lintian, AppStream, the menu entry); the
# format check; the tests on a FUSE file system (tests/support/mirror_fs.cpp);
# python3-xlib, with which a test asks the window to close as a window manager
# does (WM_DELETE_WINDOW).
test=(xvfb xauth xdotool x11-utils dbus at-spi2-core python3-pyatspi orca
    lintian appstream desktop-file-utils qt6-translations-l10n fonts-wqy-microhei clang-format
    fuse3 libfuse3-dev python3-xlib)
# The window benchmark (bench/run_window_bench.sh): the window on Xvfb, clicked
# with xdotool; fd, timed beside find; the slow and hung shares on FUSE
# (mirror_fs); python3-xlib for the close request of its --hung figures.
bench=(xvfb xauth xdotool fd-find fuse3 libfuse3-dev python3-xlib)
# What the program needs beside its libraries, as the .deb asks for it: a CJK
# font, xdg-open, and Qt's own texts in Chinese.
run=(fonts-wqy-microhei xdg-utils qt6-translations-l10n)
# The Windows build (mingw-w64, GoogleTest's sources), its installer (nsis)
# and its tests under Wine.
windows=(g++-mingw-w64-x86-64 googletest nsis wine wine64 xvfb xauth fonts-wqy-microhei)
# A release (tools/release.sh): the .deb, the Windows installer and zip, the
# source tarball from git.
release=(g++-mingw-w64-x86-64 nsis git)

want=("${build[@]}")
case "${1:-build}" in
    build) ;;
    test) want+=("${test[@]}") ;;
    bench) want+=("${bench[@]}") ;;
    run) want+=("${run[@]}") ;;
    windows) want+=("${windows[@]}") ;;
    release) want+=("${release[@]}") ;;
    *) echo "usage: $0 build|test|bench|run|windows|release" >&2; exit 2 ;;
esac

missing=()
for pkg in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
