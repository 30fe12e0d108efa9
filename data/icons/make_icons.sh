#!/bin/sh
# Renders the program's icon, kuaisou.svg (a plain window: frame, title bar
# with a close box, client area holding a few list lines), as kuaisou-N.png
# for each size the desktop asks for. Needs rsvg-convert (librsvg2-bin). Run
# from any folder:
#   sh data/icons/make_icons.sh
set -eu
cd "$(dirname "$0")"

for n in 16 32 48 64 128 256; do
    rsvg-convert --width "$n" --height "$n" --format png --output "kuaisou-$n.png" kuaisou.svg
done
