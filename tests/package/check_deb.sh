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
    ./usr/share/man/man1/kuaisou.1.gz ./usr/share/man/zh_CN/man1/kuaisou.1.gz \
    ./usr/share/applications/org.example.kuaisou.desktop \
    ./usr/share/metainfo/org.example.kuaisou.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/kuaisou.svg \
    ./usr/share/icons/hicolor/256x256/apps/kuaisou.png; do
    grep -qx "$path" "$work/contents" || { echo "FAIL: the package lacks $path"; status=1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for needed in xdg-utils fonts-wqy-microhei; do
    case "$depends" in *"$needed"*) ;; *) echo "FAIL: $needed is no dependency"; status=1 ;; esac
done

# The installed tree as a software centre reads it: metadata, menu entry and
# icon found together.
dpkg-deb -x "$deb" "$work/tree"
# The menu entry is named after the AppStream id, and the metadata file too:
# that is how a software centre finds one from the other.
metainfo=$(ls "$work"/tree/usr/share/metainfo/*.metainfo.xml)
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
if [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] && [ "$launchable" = "$id.desktop" ] &&
    [ -f "$work/tree/usr/share/applications/$id.desktop" ]; then
    echo "OK   the menu entry and the metadata are named after the id $id"
else
    echo "FAIL: the AppStream id ($id) does not name the metadata file, the launchable ($launchable) and the menu entry alike"
    status=1
fi
if appstreamcli validate-tree --no-net --pedantic "$work/tree" >"$work/appstream" 2>&1; then
    echo "OK   appstreamcli validate-tree: $(tail -n 1 "$work/appstream")"
else
    echo "FAIL: appstreamcli validate-tree reports:"
    cat "$work/appstream"
    status=1
fi

# lintian checks the hardening flags, the stripped binary, the copyright
# file's format, the changelog and the manual page among the rest.
# (Its complaint about running as root goes to the error stream.)
lintian -E -I --pedantic --no-cfg "$deb" >"$work/lintian" 2>"$work/lintian.err" || true
if [ -s "$work/lintian" ]; then
    echo "FAIL: lintian reports:"
    cat "$work/lintian" "$work/lintian.err"
    status=1
else
    echo "OK   lintian -E -I --pedantic: nothing to report"
fi
exit $status
