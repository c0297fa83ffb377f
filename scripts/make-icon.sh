#!/usr/bin/env bash
# Draws the program's icon (src/gui/resources/mendwell.png, 256 x 256) with
# ImageMagick: a blue tile, a drive, and a green arrow bringing files back.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 1024x1024 gradient:'#0099d4-#006f9c' \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 32,32 992,992 176,176" \) \
  -alpha on -compose DstIn -composite -compose Over \
  -fill white -draw "roundrectangle 192,512 832,800 56,56" \
  -fill '#2e8b57' -draw "circle 704,656 744,656" \
  -fill '#c9d6e0' -draw "roundrectangle 272,632 560,680 24,24" \
  -fill '#7ed957' -draw "polygon 512,144 712,368 584,368 584,472 440,472 440,368 312,368" \
  -resize 256x256 src/gui/resources/mendwell.png
