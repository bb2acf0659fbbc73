#!/usr/bin/env bash
# Makes the operator's guide pictures from a real run of the program, once with the English
# texts and once with the Chinese ones: our engine in scenario mode serves four devices (one
# passes, one reports a burning-flash error and fails, one falls silent, one keeps downloading),
# the window runs under Xvfb, F5 starts and stops the run, ImageMagick takes the pictures.
#
#   docs/pictures/make-pictures.sh [BIN_FOLDER [OUTPUT_FOLDER]]
#
# BIN_FOLDER is a build's bin folder (default build/bin; the sample packages are looked for in
# its sibling "samples"), OUTPUT_FOLDER where the English guide's pictures go (default
# docs/guide); the Chinese guide's go to its "zh_CN" folder. Both defaults are taken from the
# repository root. Needs xvfb-run, xdotool and ImageMagick (scripts/setup).
#
# Writes main-window.png, package-form.png, work-info.png, device-list-results.png,
# flash-error-box.png and device-list-interrupted.png in each language. The program runs in a
# temporary station of its own, so the build's settings, log and records stay as they are.
# scripts/test checks that every picture the guides show exists (without a display); run this
# script after a change to what the window shows, and commit the pictures. It ends by making the
# yield pane's picture with docs/pictures/make-yield-picture.sh, the scan strip's with
# docs/pictures/make-scan-picture.sh, the Find Unit dialog's with
# docs/pictures/make-findunit-picture.sh and the station view's with
# docs/pictures/make-slots-picture.sh.
set -euo pipefail

source "$(dirname "$0")/picture-setup.sh"
picture_setup make-pictures "$@"
mkdir -p "$out/zh_CN"

# The scenario. Four devices come up on the boot ROM one after another, take the boot loader,
# re-enumerate in the same order (so each keeps its row) and download. Device 1 passes; device
# 2 reports a burning-flash error and then fails; neither is unplugged, so their rows keep the
# result's text. Device 3 falls silent in the middle of SYS0 and is shown stalled after
# Stall_Seconds. Device 4 reports every half second for two minutes, far longer than the
# pictures take.
write_scenario() {
    echo '# delay ms | stage | state | value | startTime offset s | address | message'
    for d in 1 2 3 4; do
        echo "100 | 1 | 4  | 0 | 0 | 1-1.$d | BootROM connected"
    done
    for d in 1 2 3 4; do
        echo "50  | 1 | 1  | 0 | 0 | 1-1.$d | Initializing"
    done
    for value in 20 40 60 80 100; do
        for d in 1 2 3 4; do
            echo "40  | 1 | 5  | $value | 0 | 1-1.$d | Downloading boot loader"
        done
    done
    for d in 1 2 3 4; do
        echo "100 | 2 | 4  | 0 | 0 | 3-1.$d | BootLoader connected"
        echo "0   | 2 | 10 | 0 | 0 | 3-1.$d | Boot loader 2.3 ready"
    done
    for value in 25 50 75 100; do
        for d in 1 2 3 4; do
            echo "60  | 2 | 5  | $value | 0 | 3-1.$d | Downloading BOOT"
        done
    done
    for d in 1 2 3 4; do
        echo "40  | 2 | 11 | 100 | 0 | 3-1.$d | Burning BOOT"
        echo "0   | 2 | 10 | 0 | 0 | 3-1.$d | BOOT: 262144 bytes written, CRC32 0x7139DD1E"
    done
    for value in 10 20 30 40 45; do
        for d in 1 2 3 4; do
            echo "60  | 2 | 5  | $value | 0 | 3-1.$d | Downloading SYS0"
        done
    done
    # Device 1 takes a short cut to the end; its time shows as a whole download's.
    echo "100 | 2 | 11 | 100 | 0   | 3-1.1 | Burning DAT0"
    echo "100 | 2 | 8  | 100 | -21 | 3-1.1 | Download passed"
    echo "100 | 2 | 15 | 0xE0001234 | -14 | 3-1.2 | Flash program failed at block 0x1A0"
    echo "100 | 2 | 6  | 45  | -14 | 3-1.2 | USB transfer timed out"
    for step in $(seq 0 239); do
        echo "500 | 2 | 5  | $((46 + step / 5)) | 0 | 3-1.4 | Downloading SYS0"
    done
}

# Runs under Xvfb: starts the program, presses F5 to start and again to stop, takes the pictures.
# The screen is wider than the window, so the burning-flash box opens beside it.
picture_script
cat >"$shoot" <<'EOF'
set -euo pipefail
source "$TW_PICTURES/shoot-helpers.sh"
shoot_start make-pictures

passed='#00CE00' failed='#FF0000' running='#32C7F8' stalled='#FFBF00' interrupted='#A0A0A0'

# Whether picture $1 shows every colour in $2 and none in $3. A colour counts from 1500 pixels,
# a tenth of a bar, so the grey of an idle USB symbol is no interrupted bar.
shows() {
    local histogram colour
    histogram=$(convert "$1" -format %c histogram:info:-)
    count() { awk -v c="$1" 'toupper($3) == toupper(c) { sub(":", "", $1); n = $1 } END { print n + 0 }' <<<"$histogram"; }
    for colour in $2; do
        [ "$(count "$colour")" -ge 1500 ] || return 1
    done
    for colour in $3; do
        [ "$(count "$colour")" -lt 1500 ] || return 1
    done
}

# Takes the window, and the device list when its place is known; waits up to 30 seconds until
# the picture ($1: window or list) shows every colour in $2 and none in $3.
await() {
    for _ in $(seq 60); do
        import -window "$window" "$shots/window.png"
        if [ -n "${list_geometry:-}" ]; then
            convert "$shots/window.png" -crop "$list_geometry" +repage "$shots/list.png"
        fi
        shows "$shots/$1.png" "$2" "$3" && return 0
        sleep 0.5
    done
    fail "the $1 never showed $4; the last picture is $shots/$1.png"
}

# Keeps picture $1 (cropped to geometry $3 when given) as $2.png, written out once all are
# taken: a palette of 256 colours without dithering keeps every colour of the list exact and the
# file a third of the size.
mkdir -p "$shots/keep"
keep() {
    convert "$shots/$1.png" ${3:+-crop "$3" +repage} -dither None -colors 256 "PNG8:$shots/keep/$2.png"
}

# Room for the Status column's whole texts.
xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1400 900
sleep 1

xdotool windowfocus --sync "$window" key --clearmodifiers F5
await window "$passed $failed $stalled $running" "" "a passed, a failed, a stalled and a running row"

# The device list: its frame, header and four rows, all six columns, found from the passed bar
# (the Progress cell of the first row less a pixel all round). The columns have their first
# widths (70, 70, 140, 400, 80, 300), the rows are 36 pixels high, the header 18. The package
# form lies above the list and its banner, the work information at the window's left edge.
bar=$(convert "$shots/window.png" -fill black +opaque "$passed" -trim -format '%X %Y' info:)
read -r bar_x bar_y <<<"${bar//+/}"
list_x=$((bar_x - 282)) list_y=$((bar_y - 20))
list_geometry=1062x164+$list_x+$list_y
convert "$shots/window.png" -crop "$list_geometry" +repage "$shots/list.png"
shows "$shots/list.png" "$passed $failed $stalled $running" "" ||
    fail "the device list is not where the passed bar says ($list_geometry)"
keep window main-window
keep window package-form 950x80+$list_x+$((list_y - 122))
keep window work-info 272x604+0+$((list_y - 120))
keep list device-list-results

# The burning-flash box: the one other window of the program.
box=""
for _ in $(seq 60); do
    box=$(xdotool search --onlyvisible --name Tessellwright 2>/dev/null | grep -vx "$window" | head -n 1 || true)
    [ -n "$box" ] && break
    sleep 0.5
done
[ -n "$box" ] || fail "the burning-flash box never showed"
sleep 0.5
import -window "$box" "$shots/box.png"
keep box flash-error-box

# F5 stops the run while the box is open: the keys stay with the main window.
xdotool windowfocus --sync "$window" key --clearmodifiers F5
await list "$passed $failed $interrupted" "$stalled $running" "interrupted rows after Stop"
keep list device-list-interrupted

trap - EXIT
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || echo "make-pictures: the program ended with status $status after SIGTERM" >&2
cp "$shots/keep/"*.png "$TW_OUT/"
EOF

# Takes every picture in one language: $1 the locale, $2 the output folder, $3 the guide the
# pane shows.
shoot_language() {
    local station
    picture_station pictures
    # The guide pane shows the guide, as on a station, rather than an empty pane.
    if [ -d "$bin/guide" ]; then
        cp -r "$bin/guide" "$station/"
    fi

    # Station and product in both languages' sections; each language reads its own.
    cat >"$station/Tessellwright.ini" <<EOF
[UserGuide_Setting]
UserGuideDoc=$3
[Package_Setting]
Package_File=$package
DownloadPackage_Type=0
[DeviceMonitor_Settings]
Stall_Seconds=3
[User_Info_Settings]
Current_WorkStation_Info=Line 3, station 7
Product_Info=Module X-200
[用户信息设置]
当前工作站=3号线 7号工位
产品信息=Module X-200
EOF

    cat >"$station/Ferrowind.ini" <<EOF
[Ferrowind]
Scenario=scenario.txt
EOF
    write_scenario >"$station/scenario.txt"

    picture_run "$station" "$1" 1940x900 "$shoot" "$2"
    echo "make-pictures: wrote the pictures for $1 in $2"
}

shoot_language C.UTF-8 "$out" guide/index.html
shoot_language zh_CN.UTF-8 "$out/zh_CN" guide/zh_CN/index.html
bash "$(dirname "$0")/make-yield-picture.sh" "$bin" "$out"
bash "$(dirname "$0")/make-scan-picture.sh" "$bin" "$out"
bash "$(dirname "$0")/make-findunit-picture.sh" "$bin" "$out"
bash "$(dirname "$0")/make-slots-picture.sh" "$bin" "$out"
