#!/bin/sh
# The version is written once, in CMakeLists.txt (project(kuaisou VERSION
# ...)); the packages, the Windows executable and installer and the release's
# file names take it from there. The texts that repeat it must agree: the
# package changelog's latest entry, the AppStream metadata's latest release
# and the manual pages' headers. Usage: check_versions.sh [SOURCE-FOLDER]
set -eu
src=${1:-$(dirname "$0")/../..}
version=$(sed -n 's/^project(kuaisou VERSION \([0-9][0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no version in $src/CMakeLists.txt"; exit 1; }
echo "version $version (CMakeLists.txt)"

status=0
agrees() { # agrees WHAT FOUND
    if [ "$2" = "$version" ]; then
        echo "OK   $1: $2"
    else
        echo "FAIL: $1 says \"$2\", CMakeLists.txt $version"
        status=1
    fi
}
agrees "data/package/changelog, latest entry" "$(sed -n '1s/^kuaisou (\([^)]*\)).*/\1/p' "$src/data/package/changelog")"
agrees "AppStream metadata, latest release" \
    "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$src"/data/*.metainfo.xml | head -n 1)"
for page in "$src"/data/kuaisou.1 "$src"/data/kuaisou.*.1; do
    agrees "$(basename "$page"), header" "$(sed -n 's/^\.TH .* "kuaisou \([^"]*\)".*/\1/p' "$page")"
done
exit $status
