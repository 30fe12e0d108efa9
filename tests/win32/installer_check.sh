#!/usr/bin/env bash
# The Windows downloads as a user meets them, under Wine. The portable zip
# holds the program and its licence. The installer installs silently
# (/S) into a fresh prefix, checks the installed files, the Start-menu
# shortcut and the uninstall entry the Apps list reads, runs the end-to-end
# driver against the installed program, then uninstalls silently and checks
# that no file, shortcut or registry key of it is left and nothing else in
# the prefix changed. Needs an X display (Xvfb) for the driver.
# Usage: installer_check.sh BUILD-FOLDER   (a Windows build with its installer and zip made)
set -uo pipefail
build=$(cd "${1:?usage: installer_check.sh BUILD-FOLDER}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup="$build/packages/kuaisou-$version-windows-x64-setup.exe"
[ -f "$setup" ] || { echo "FAIL: no installer $setup"; exit 1; }

export WINEPREFIX="$build/wineprefix-install"
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
bash "$here/wine_prefix.sh" || { echo "FAIL: making the Wine prefix"; exit 1; }

status=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; status=1; fi
}
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/kuaisou"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/kuaisou.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kuaisou'
# Everything in the prefix but Wine's own logs and temporary files.
listing() {
    (cd "$drive" && find . -path './users/*/Temp' -prune -o -path ./windows/temp -prune -o -print | sort)
}
# One value of the uninstall key, as "TYPE DATA", read through the 64-bit view.
value() {
    wine reg query "$key" /v "$1" /reg:64 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 \{1,\}\(REG_[A-Z]*\) \{1,\}\(.*\)\$/\1 \2/p"
}
# Succeeds when the command fails (Wine's reg writes its errors to the output).
not() { ! "$@" >/dev/null 2>&1; }
# Runs a program of the prefix and waits until every process it started has ended.
run() {
    wine "$@"
    local code=$?
    timeout 60 wineserver -w
    return $code
}

# The portable zip: the program and its licence in one folder.
zip="$build/packages/kuaisou-$version-windows-x64.zip"
unpacked="$WINEPREFIX/portable"
mkdir -p "$unpacked"
check "the portable zip unpacks" cmake -E chdir "$unpacked" cmake -E tar xf "$zip"
top="kuaisou-$version-windows-x64"
contents=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
check "the zip holds the program and its licence, nothing else" \
    test "$contents" = "./$top/LICENSE.txt ./$top/kuaisou.exe "
check "the zipped program is the one built" cmp -s "$build/bin/kuaisou.exe" "$unpacked/$top/kuaisou.exe"
rm -rf "$unpacked"

listing >"$WINEPREFIX/before"
check "the installer runs silently (/S)" run "$setup" /S
for file in kuaisou.exe LICENSE.txt uninstall.exe; do
    check "Program Files\\kuaisou\\$file is installed" test -f "$folder/$file"
done
check "the Start-menu shortcut of all users is there" test -f "$shortcut"
check "the installed program is the one built" cmp -s "$build/bin/kuaisou.exe" "$folder/kuaisou.exe"

# What the Apps list shows.
check "the uninstall key names the program" grep -q '^REG_SZ kuaisou' <<<"$(value DisplayName)"
check "the uninstall key holds the version $version" test "$(value DisplayVersion)" = "REG_SZ $version"
check "the uninstall key names the publisher" test "$(value Publisher)" = "REG_SZ kuaisou maintainers"
check "the uninstall key names the icon" test "$(value DisplayIcon)" = 'REG_SZ C:\Program Files\kuaisou\kuaisou.exe,0'
check "the uninstall key gives the uninstall command" \
    test "$(value UninstallString)" = 'REG_SZ "C:\Program Files\kuaisou\uninstall.exe"'
size=$(value EstimatedSize)
check "the uninstall key estimates the size in KiB ($size)" \
    test "${size%% *}" = REG_DWORD -a $((${size#* })) -ge $(($(stat -c %s "$folder/kuaisou.exe") / 1024))

echo "     the end-to-end driver against the installed program:"
run "$build/bin/end_to_end_driver.exe" 'C:\Program Files\kuaisou\kuaisou.exe' | sed 's/^/     /'
check "the installed program passes the end-to-end driver" test "${PIPESTATUS[0]}" -eq 0

# The uninstaller copies itself to the temporary folder and runs from there:
# run() waits for that copy too.
check "the uninstaller runs silently (/S)" run "$folder/uninstall.exe" /S
check "the program's folder is gone" test ! -e "$folder"
check "the Start-menu shortcut is gone" test ! -e "$shortcut"
check "the uninstall key is gone" not wine reg query "$key" /reg:64
listing >"$WINEPREFIX/after"
check "no file of the install is left, none other removed" diff "$WINEPREFIX/before" "$WINEPREFIX/after"

[ $status -eq 0 ] && echo "PASS: installer" || echo "FAIL: installer"
exit $status
