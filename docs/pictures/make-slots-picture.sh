#!/usr/bin/env bash
# Makes the operator's guide pictures of the station view from a real run of the program: a
# station with 64 taught slots (the simulated farm's 64 ports as the port lists, a few labelled),
# the window at 1920 x 1080 under Xvfb, F5 to start, the farm running for a while with some
# failures, View > "Slots" (F7) on, ImageMagick taking the whole screen; in two looks (Visual
# Studio 2005 and Office 2007 black), once with the English texts and once with the Chinese ones.
#
#   docs/pictures/make-slots-picture.sh [BIN_FOLDER [OUTPUT_FOLDER]]
#
# BIN_FOLDER is a build's bin folder (default build/bin; the sample packages are looked for in
# its sibling "samples"), OUTPUT_FOLDER where the pictures go (default docs/guide). Needs
# xvfb-run, xdotool and ImageMagick (scripts/setup). Writes station-view.png and
# station-view-black.png there and in its "zh_CN" folder. The program runs in a temporary
# station of its own, so the build's settings, log and records stay as they are.
set -euo pipefail

source "$(dirname "$0")/picture-setup.sh"
picture_setup make-slots-picture "$@"

mkdir -p "$out/zh_CN"

picture_script
cat >"$shoot" <<'EOF2'
set -euo pipefail
source "$TW_PICTURES/shoot-helpers.sh"
shoot_start make-slots-picture

xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1920 1080
sleep 1
xdotool windowfocus --sync "$window"
xdotool key F5
# The devices arrive over 15 to 30 seconds and take about 20: by then some have passed or
# failed, the last are running.
sleep "${TW_SLOTS_SECONDS:-40}"
xdotool key F7
sleep 1
import -window root "$shots/screen.png"
convert "$shots/screen.png" -crop 1920x1080+0+0 +repage -dither None -colors 256 "PNG8:$TW_OUT/$TW_PICTURE"

trap - EXIT
kill -TERM "$pid"
wait "$pid" || true
EOF2

# Makes one picture: $1 the locale, $2 the output folder, $3 the look (210 to 218), $4 the file.
shoot_picture() {
    local station n
    picture_station slots-picture
    {
        echo "[UserGuide_Setting]"
        echo "UserGuideDoc="
        echo "[Package_Setting]"
        echo "Package_File=$package"
        echo "DownloadPackage_Type=0"
        echo "[Slot_Setting]"
        echo "1_Label=A1"
        echo "2_Label=A2"
        echo "3_Label=A3"
        echo "NG_Sound=1"
        for section in BootRom:1 BootLoader:3; do
            echo "[${section%%:*}_USB_Settings]"
            echo "Total_USB_Port_Num=64"
            for n in $(seq 0 63); do
                echo "$((n + 1))_USB_PortAddress=${section##*:}-$((n / 8 + 1)).$((n % 8 + 1))"
            done
        done
    } >"$station/Tessellwright.ini"
    cat >"$station/Ferrowind.ini" <<EOF2
[Ferrowind]
Ports=64
Threads=4
FailRate=0.25
ArrivalSeconds=30
PauseSeconds=120
Seed=31
EOF2
    mkdir -p "$station/xdg/Quarnby"
    printf '[Workspace]\nApplicationLook=%s\n' "$3" >"$station/xdg/Quarnby/Tessellwright 1.7.1.0.conf"
    TW_PICTURE=$4 picture_run "$station" "$1" 1920x1080 "$shoot" "$2"
    echo "make-slots-picture: wrote $4 for $1 in $2"
}

export TW_PICTURE
for language in "C.UTF-8:$out" "zh_CN.UTF-8:$out/zh_CN"; do
    shoot_picture "${language%%:*}" "${language#*:}" 214 station-view.png
    shoot_picture "${language%%:*}" "${language#*:}" 216 station-view-black.png
done
