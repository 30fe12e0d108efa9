#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX ready for kuaisou, once: creates it when
# missing, and links a font with Chinese glyphs to the dialog font, as Windows
# links its own CJK fonts (Wine links names of fonts that are not installed,
# so without this the controls show boxes for the Chinese texts).
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's menu builder would write desktop entries and file associations into
# the host's home, and it drops the prefix's own association of .txt files
# with notepad, which opening a listed file under Wine relies on.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}

if [ ! -f "$WINEPREFIX/.kuaisou-ready" ]; then
    mkdir -p "$WINEPREFIX"
    # Without a display: no dialog offers to install Wine's Mono or Gecko.
    env -u DISPLAY timeout 300 wineboot -i >/dev/null 2>&1
    fonts=$(fc-list 2>/dev/null || true)
    for file in DroidSansFallbackFull.ttf wqy-microhei.ttc NotoSansCJK-Regular.ttc; do
        line=$(grep -m1 "/$file:" <<<"$fonts" || true)
        if [ -n "$line" ]; then
            face=$(sed 's/^[^:]*: *\([^,:]*\).*/\1/' <<<"$line")
            for font in "Liberation Sans" Tahoma; do
                wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
                    /v "$font" /t REG_MULTI_SZ /d "$file,$face" /f >/dev/null 2>&1
            done
            break
        fi
    done
    timeout 60 wineserver -w
    touch "$WINEPREFIX/.kuaisou-ready"
fi
