#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX ready for kuaisou, once: creates it when
# missing, and gives the window's font Chinese glyphs. Windows links its own
# CJK fonts to its dialog fonts; Wine's Tahoma (the message font) has no CJK
# glyphs or is not installed at all, and Wine rewrites the font links of a
# Tahoma that is not installed at every start, so a link alone leaves boxes.
# Wine's font replacements name, for each font a program asks for, an
# installed font to use instead: Tahoma and the dialog fonts are replaced by
# a CJK font that holds Latin letters too.
set -euo pipefail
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

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # Without a display: no dialog offers to install Wine's Mono or Gecko.
    env -u DISPLAY timeout 300 wineboot -i >/dev/null 2>&1
fi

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
# The installer's Chinese pages ask for SimSun by its Chinese name, 宋体.
for font in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI" SimSun 宋体 "Microsoft YaHei"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d "$face" /f >/dev/null 2>&1
done
# Where Tahoma is installed (fonts-wine) it is not replaced: there the link
# gives its missing glyphs, as on Windows.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d "$file,$face" /f >/dev/null 2>&1
timeout 60 wineserver -w
echo "$version" >"$ready"
