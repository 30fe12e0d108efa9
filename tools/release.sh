#!/usr/bin/env bash
# Makes a release into dist/:
#   kuaisou_VERSION_amd64.deb                      Debian 12 / Ubuntu 23.04 and later
#                                                  (the build machine's architecture)
#   kuaisou-VERSION-windows-x64-setup.exe          the Windows installer
#   kuaisou-VERSION-windows-x64.zip                the portable Windows program
#   kuaisou-VERSION.tar.gz                         the sources (git archive of HEAD)
#   SHA256SUMS                                     the checksums of the four
# VERSION is the one in CMakeLists.txt (project(kuaisou VERSION ...)). Every
# file is built from HEAD as git archive exports it, so the programs and the
# source tarball hold the same sources: changes not committed are left out,
# and named. Installs what it needs with apt-get (tools/deps.sh release);
# builds in build-release/. Usage: bash tools/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh release
git rev-parse --verify -q HEAD >/dev/null || { echo "release: not a git checkout with a commit" >&2; exit 1; }
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release: these changes are not committed and are left out of the release:"
    git status --short --untracked-files=no
fi

work=$PWD/build-release
src=$work/src
rm -rf "$work"
mkdir -p "$src"
git archive --format=tar HEAD | tar -x -C "$src"

version=$(sed -n 's/^project(kuaisou VERSION \([0-9][0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
echo "release: kuaisou $version from $(git rev-parse --short HEAD)"
sh "$src/tests/package/check_versions.sh" "$src"
jobs=$(nproc)

# Debian and Ubuntu: the .deb, made by CPack (cmake/packaging.cmake).
cmake -S "$src" -B "$work/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKUAISOU_BUILD_BENCH=OFF -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build "$work/linux" -j "$jobs"
cpack -G DEB --config "$work/linux/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; exit 1; }

# Windows: the installer and the zip (app/win32/CMakeLists.txt).
cmake -S "$src" -B "$work/windows" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/windows" -j "$jobs" --target installer portable

rm -rf dist
mkdir dist
cp "$work/deb/kuaisou_${version}_"*.deb "$work/windows/packages/kuaisou-$version-windows-x64-setup.exe" \
    "$work/windows/packages/kuaisou-$version-windows-x64.zip" dist/
git archive --format=tar.gz --prefix="kuaisou-$version/" -o "dist/kuaisou-$version.tar.gz" HEAD
(cd dist && sha256sum -- *.deb *.exe *.zip *.tar.gz >SHA256SUMS)

echo "release: dist/ holds"
(cd dist && ls -l -- *)
