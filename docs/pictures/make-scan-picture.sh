#!/usr/bin/env bash
# Makes the operator's guide picture of the scan strip from a real run of the program: a station
# that scans serials before the units are plugged in, the window under Xvfb, three serials
# "scanned" by xdotool typing as fast as a scanner does (each burst ending in Enter), and
# ImageMagick taking the top of the window; once with the English texts and once with the
# Chinese ones.
#
#   docs/pictures/make-scan-picture.sh [BIN_FOLDER [OUTPUT_FOLDER]]
#
# BIN_FOLDER is a build's bin folder (default build/bin; the sample packages are looked for in
# its sibling "samples"), OUTPUT_FOLDER where the picture goes (default docs/guide). Needs
# xvfb-run, xdotool and ImageMagick (scripts/setup). Writes scan-strip.png there and in its
# "zh_CN" folder. The program runs in a temporary station of its own, so the build's settings,
# log and records stay as they are.
set -euo pipefail

source "$(dirname "$0")/picture-setup.sh"
picture_setup make-scan-picture "$@"

mkdir -p "$out/zh_CN"

picture_script
cat >"$shoot" <<'EOF'
set -euo pipefail
source "$TW_PICTURES/shoot-helpers.sh"
shoot_start make-scan-picture

xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1200 620
sleep 1
# A scanner types into whatever has the focus; the reader takes each burst for the strip.
xdotool windowfocus --sync "$window"
for serial in SN-000101 SN-000102 SN-000103; do
    xdotool type --delay 4 "$serial"$'\n'
    sleep 0.3
done
sleep 0.5
import -window "$window" "$shots/window.png"
# The top of the window: the package form, the strip and the head of the device list.
convert "$shots/window.png" -crop 1200x360+0+0 +repage -dither None -colors 256 "PNG8:$TW_OUT/scan-strip.png"

trap - EXIT
kill -TERM "$pid"
wait "$pid" || true
EOF

# Makes the picture in one language: $1 the locale, $2 the output folder.
shoot_language() {
    local station
    picture_station scan-picture
    cat >"$station/Tessellwright.ini" <<EOF
[Package_Setting]
Package_File=$package
DownloadPackage_Type=0
[Unit_Setting]
Scan_Mode=1
Serial_Pattern=SN-[0-9]{6}
EOF
    picture_run "$station" "$1" 1200x700 "$shoot" "$2"
    echo "make-scan-picture: wrote scan-strip.png for $1 in $2"
}

shoot_language C.UTF-8 "$out"
shoot_language zh_CN.UTF-8 "$out/zh_CN"
