#!/bin/sh
# Draws the program's icon, a plain window (frame, title bar with a close box,
# client area holding a few list lines), as kuaisou-N.png for each size the
# desktop asks for. Needs ImageMagick's convert. Run from any folder:
#   sh data/icons/make_icons.sh
set -eu
cd "$(dirname "$0")"

for n in 16 32 48 64 128 256; do
    # Lengths scale with the size; small sizes keep a one-pixel frame.
    m=$((n / 16))                 # margin around the window
    [ "$m" -lt 1 ] && m=1
    f=$((n / 32))                 # frame thickness
    [ "$f" -lt 1 ] && f=1
    x0=$m
    y0=$((m + n / 16))
    x1=$((n - 1 - m))
    y1=$((n - 1 - m))
    tb=$((y0 + n * 3 / 16))       # bottom of the title bar
    draw="fill #3c3c3c rectangle $x0,$y0 $x1,$y1"
    draw="$draw fill #2a62c9 rectangle $((x0 + f)),$((y0 + f)) $((x1 - f)),$tb"
    draw="$draw fill #ffffff rectangle $((x0 + f)),$((tb + 1)) $((x1 - f)),$((y1 - f))"
    if [ "$n" -ge 32 ]; then
        # A close box at the right of the title bar.
        b=$(((tb - y0 - f) / 2))
        cx1=$((x1 - f - b / 2))
        cy0=$((y0 + f + b / 2))
        draw="$draw fill #e0e0e0 rectangle $((cx1 - b)),$cy0 $cx1,$((cy0 + b - 1))"
        # Lines of a result list in the client area.
        gap=$((n / 8))
        lh=$((n / 32))
        [ "$lh" -lt 1 ] && lh=1
        y=$((tb + gap))
        i=0
        while [ $((y + lh)) -lt $((y1 - f - gap / 2)) ]; do
            len=$(((x1 - x0) * (6 - i % 3) / 8))
            draw="$draw fill #8a8a8a rectangle $((x0 + f + gap / 2)),$y $((x0 + f + gap / 2 + len)),$((y + lh - 1))"
            y=$((y + gap))
            i=$((i + 1))
        done
    else
        draw="$draw fill #8a8a8a rectangle $((x0 + 3)),$((tb + 3)) $((x1 - 3)),$((tb + 3))"
        draw="$draw fill #8a8a8a rectangle $((x0 + 3)),$((tb + 6)) $((x1 - 5)),$((tb + 6))"
    fi
    convert -size "${n}x${n}" xc:none -draw "$draw" -strip \
        -define png:exclude-chunks=date,time "kuaisou-$n.png"
done
