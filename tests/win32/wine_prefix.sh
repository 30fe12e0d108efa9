#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX ready for kuaisou, once: creates it when
# missing, and gives the window's font Chinese glyphs. Windows links its own
# CJK fonts to its dialog fonts; Wine's Tahoma (the message font) has no CJK
# glyphs or is not installed at all, and Wine rewrites the font links of a
# Tahoma that is not installed at every start, so a link alone leaves boxes.
# Wine's font replacements name, for each font a program asks for, an
# installed font to use instead: Tahoma and the dialog fonts are replaced by
# a CJK font that holds Latin letters too.
set -uo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's menu builder would write desktop entries and file associations into
# the host's home, and it drops the prefix's own association of .txt files
# with notepad, which opening a listed file under Wine relies on.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}

# The set-up's version: a prefix made by an older one gets the fonts anew.
ready="$WINEPREFIX/.kuaisou-ready"
version=3
[ -f "$ready" ] && [ "$(cat "$ready")" = "$version" ] && exit 0

# Each step's output goes to a log, shown when the step fails. Wine's first
# start in a new prefix now and then fails on a loaded machine (wineboot or
# the registry tool ends with an error, or the server does not end): the
# set-up is tried again from the start, in a new prefix when this script made
# it, up to three times.
log="$WINEPREFIX.log"
step() { # step WHAT COMMAND...
    local what=$1
    shift
    "$@" >>"$log" 2>&1
    local status=$?
    if [ "$status" -ne 0 ]; then
        echo "wine_prefix.sh: $what failed (status $status)" >&2
        return 1
    fi
}

fonts=$(fc-list 2>/dev/null || true)
face=
for file in wqy-microhei.ttc NotoSansCJK-Regular.ttc DroidSansFallbackFull.ttf; do
    line=$(grep -m1 "/$file:" <<<"$fonts" || true)
    if [ -n "$line" ]; then
        face=$(sed 's/^[^:]*: *\([^,:]*\).*/\1/' <<<"$line")
        break
    fi
done
if [ -z "$face" ]; then
    echo "wine_prefix.sh: no CJK font installed (fonts-wqy-microhei, fonts-noto-cjk or fonts-droid-fallback)" >&2
    exit 1
fi

set_up() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        # Without a display: no dialog offers to install Wine's Mono or Gecko.
        step "making the prefix (wineboot)" env -u DISPLAY timeout 300 wineboot -i || return 1
    fi
    # The installer's Chinese pages ask for SimSun by its Chinese name, 宋体.
    local font
    for font in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI" SimSun 宋体 "Microsoft YaHei"; do
        step "replacing the font $font" timeout 120 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' \
            /v "$font" /t REG_SZ /d "$face" /f || return 1
    done
    # Where Tahoma is installed (fonts-wine) it is not replaced: there the link
    # gives its missing glyphs, as on Windows.
    step "linking Tahoma's fonts" timeout 120 wine reg add \
        'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v Tahoma /t REG_MULTI_SZ /d "$file,$face" /f || return 1
    step "waiting for the Wine server to end" timeout 120 wineserver -w || return 1
}

made=false
[ -f "$WINEPREFIX/system.reg" ] || made=true
: >"$log"
for attempt in 1 2 3; do
    if set_up; then
        echo "$version" >"$ready"
        exit 0
    fi
    echo "wine_prefix.sh: attempt $attempt failed; what Wine printed:" >&2
    tail -n 40 "$log" >&2
    timeout 60 wineserver -k >/dev/null 2>&1 || true
    timeout 60 wineserver -w >/dev/null 2>&1 || true
    if $made; then
        rm -rf "$WINEPREFIX"
    fi
    : >"$log"
done
exit 1
