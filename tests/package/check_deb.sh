#!/bin/sh
# Makes the .deb from a build folder with CPack and holds it to Debian's
# rules: lintian at every level, pedantic included, must report nothing.
# Then lists what the package holds and checks the pieces a desktop and a
# packager look for. Usage: check_deb.sh BUILD-FOLDER
set -eu
build=${1:?usage: check_deb.sh BUILD-FOLDER}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
deb=$(ls "$work"/kuaisou_*.deb)
echo "package: $(basename "$deb")"

status=0
dpkg-deb --contents "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/bin/kuaisou ./usr/share/doc/kuaisou/copyright ./usr/share/doc/kuaisou/changelog.gz \
    ./usr/share/man/man1/kuaisou.1.gz ./usr/share/applications/kuaisou.desktop \
    ./usr/share/metainfo/kuaisou.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/kuaisou.svg \
    ./usr/share/icons/hicolor/256x256/apps/kuaisou.png; do
    grep -qx "$path" "$work/contents" || { echo "FAIL: the package lacks $path"; status=1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for needed in xdg-utils fonts-wqy-microhei; do
    case "$depends" in *"$needed"*) ;; *) echo "FAIL: $needed is no dependency"; status=1 ;; esac
done

# lintian checks the hardening flags, the stripped binary, the copyright
# file's format, the changelog and the manual page among the rest.
lintian -E -I --pedantic --no-cfg "$deb" >"$work/lintian" 2>&1 || true
if [ -s "$work/lintian" ]; then
    echo "FAIL: lintian reports:"
    cat "$work/lintian"
    status=1
else
    echo "OK   lintian -E -I --pedantic: nothing to report"
fi
exit $status
