#!/usr/bin/env bash
# Draws the installer's own pictures once; the PNG files are committed and
# compiled in through setup.qrc. Needs ImageMagick and the DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p pictures

font=DejaVu-Sans-Bold

# The page picture, 203 × 385, down the left of every page. The window shows
# it from (8, 16) on, and the grey band covers it below y 336.
convert -size 203x385 gradient:'#1d3a6e'-'#2b8a87' \
  -fill 'rgba(255,255,255,0.07)' -draw 'circle 30,70 30,160' \
  -fill 'rgba(255,255,255,0.06)' -draw 'circle 190,250 190,330' \
  -fill 'rgba(255,255,255,0.95)' -draw 'roundrectangle 38,74 172,196 8,8' \
  -fill '#e8742a' -draw 'roundrectangle 38,74 172,100 8,8' -draw 'rectangle 38,90 172,100' \
  -fill '#1d3a6e' -draw 'rectangle 58,68 64,82' -draw 'rectangle 146,68 152,82' \
  -fill '#d5dbe6' \
    -draw 'rectangle 48,110 66,124' -draw 'rectangle 72,110 90,124' -draw 'rectangle 96,110 114,124' \
    -draw 'rectangle 120,110 138,124' -draw 'rectangle 144,110 162,124' \
    -draw 'rectangle 48,130 66,144' -draw 'rectangle 96,130 114,144' -draw 'rectangle 120,130 138,144' \
    -draw 'rectangle 144,130 162,144' \
    -draw 'rectangle 48,150 66,164' -draw 'rectangle 72,150 90,164' -draw 'rectangle 120,150 138,164' \
    -draw 'rectangle 144,150 162,164' \
    -draw 'rectangle 48,170 66,184' -draw 'rectangle 72,170 90,184' -draw 'rectangle 96,170 114,184' \
  -fill '#e8742a' -draw 'rectangle 72,130 90,144' -draw 'rectangle 96,150 114,164' \
  -fill '#2b8a87' -draw 'rectangle 120,170 138,184' \
  -fill 'rgba(255,255,255,0.85)' \
    -draw 'roundrectangle 30,226 120,234 4,4' \
    -draw 'roundrectangle 62,244 178,252 4,4' \
    -draw 'roundrectangle 44,262 140,270 4,4' \
  -fill white -font "$font" -pointsize 24 -gravity NorthWest -annotate +42+286 'Tarvello' \
  -depth 8 -strip pictures/page.png

# The four dialog icons, 50 × 50. The dialog frames them so that the square
# from (8, 8) to (46, 46) shows: the symbols are drawn inside it.

convert -size 50x50 xc:none \
  -fill '#f29b1d' -stroke '#c9770c' -strokewidth 1.5 -draw 'polygon 27,9 45,44 9,44' \
  -stroke none -fill white -draw 'roundrectangle 25,19 29,34 2,2' -draw 'circle 27,39 27,41.2' \
  -depth 8 -strip pictures/iconW.png

convert -size 50x50 xc:none \
  -fill '#e4572e' -stroke '#b83e1b' -strokewidth 1.5 -draw 'circle 27,27 27,9.5' \
  -stroke white -strokewidth 4 -draw 'line 20,20 34,34' -draw 'line 34,20 20,34' \
  -depth 8 -strip pictures/iconE.png

convert -size 50x50 xc:none \
  -fill '#2f6fd0' -stroke '#1f4f9c' -strokewidth 1.5 -draw 'circle 27,27 27,9.5' \
  -stroke none -fill white -draw 'circle 27,18.5 27,21' -draw 'roundrectangle 24.8,24 29.2,37 2,2' \
  -depth 8 -strip pictures/iconI.png

convert -size 50x50 xc:none \
  -fill '#2f6fd0' -stroke '#1f4f9c' -strokewidth 1.5 -draw 'circle 27,27 27,9.5' \
  -stroke none -fill white -font "$font" -pointsize 24 -gravity center -annotate +2+2 '?' \
  -depth 8 -strip pictures/iconC.png

# The application icon, 1024 × 1024, from which the build makes the bundle's
# Setup_Tarvello.icns: the rounded square of macOS icons (824 wide, inside a
# margin that the Finder's shadow uses), the calendar of the page picture,
# and the arrow of an installation.
convert -size 824x824 gradient:'#2b8a87'-'#1d3a6e' \
  -fill 'rgba(255,255,255,0.07)' -draw 'circle 120,170 120,420' \
  -fill 'rgba(255,255,255,0.96)' -draw 'roundrectangle 152,170 672,640 36,36' \
  -fill '#e8742a' -draw 'roundrectangle 152,170 672,270 36,36' -draw 'rectangle 152,230 672,270' \
  -fill '#1d3a6e' -draw 'roundrectangle 236,136 262,210 10,10' -draw 'roundrectangle 562,136 588,210 10,10' \
  -fill '#d5dbe6' \
    -draw 'roundrectangle 206,312 286,372 8,8' -draw 'roundrectangle 310,312 390,372 8,8' \
    -draw 'roundrectangle 414,312 494,372 8,8' -draw 'roundrectangle 518,312 598,372 8,8' \
    -draw 'roundrectangle 206,400 286,460 8,8' -draw 'roundrectangle 518,400 598,460 8,8' \
    -draw 'roundrectangle 206,488 286,548 8,8' -draw 'roundrectangle 518,488 598,548 8,8' \
  -fill '#2b8a87' -draw 'roundrectangle 310,400 390,460 8,8' \
  -stroke '#e8742a' -strokewidth 0 -fill '#e8742a' \
    -draw 'roundrectangle 372,392 452,560 14,14' \
    -draw 'polygon 316,540 508,540 412,660' \
  -stroke none -fill 'rgba(255,255,255,0.96)' -draw 'roundrectangle 300,684 524,712 14,14' \
  -alpha set \( -size 824x824 xc:none -fill white -draw 'roundrectangle 0,0 823,823 185,185' \) \
  -compose DstIn -composite -compose Over \
  -background none -gravity center -extent 1024x1024 \
  -define png:color-type=6 -depth 8 -strip pictures/appicon.png
