#!/usr/bin/env bash
# Makes the operator's guide picture of the Yield pane from a real run of the program: a scripted
# engine serves 64 devices, of which the ones on slots 7 and 23 fail (a timed-out transfer and a
# burning-flash error), the window runs under Xvfb, Ctrl+Y opens the pane as a window of its own,
# a click counts the simulated engine's units in, F5 starts the run, and ImageMagick takes the
# pane once every unit has finished; once with the English texts and once with the Chinese ones.
#
#   docs/pictures/make-yield-picture.sh [BIN_FOLDER [OUTPUT_FOLDER]]
#
# BIN_FOLDER is a build's bin folder (default build/bin; the sample packages are looked for in
# its sibling "samples"), OUTPUT_FOLDER where the picture goes (default docs/guide). Needs
# xvfb-run, xdotool and ImageMagick (scripts/setup). Writes yield-pane.png there and in its
# "zh_CN" folder. The program runs in a temporary station of its own, so the build's settings,
# log and records stay as they are.
set -euo pipefail

source "$(dirname "$0")/picture-setup.sh"
picture_setup make-yield-picture "$@"

mkdir -p "$out/zh_CN"

# The scenario. 64 devices come up on the boot ROM one after another, take the boot loader in the
# same order (so each keeps its slot) and download; then they finish one by one in a shuffled
# order, so their download times spread. Slot 7 fails with a timed-out transfer, slot 23 with a
# burning-flash error. Each device names itself, and the unit of slot 7 is tried again and
# passes, so the pane shows first-pass and final yield apart.
write_scenario() {
    echo '# delay ms | stage | state | value | startTime offset s | address | message'
    for d in $(seq 64); do
        echo "20 | 1 | 4 | 0 | 0 | 1-1.$d | BootROM connected"
    done
    for d in $(seq 64); do
        echo "20 | 2 | 4 | 0 | 0 | 3-1.$d | BootLoader connected"
        echo "0  | 2 | 10 | 0 | 0 | 3-1.$d | Boot loader 2.3 ready"
        echo "0  | 2 | 10 | 0 | 0 | 3-1.$d | Unique device ID: U-$(printf %04d "$d")"
    done
    for value in 25 50 75; do
        for d in $(seq 64); do
            echo "5 | 2 | 5 | $value | 0 | 3-1.$d | Downloading SYS0"
        done
    done
    for d in $(seq 64 | awk 'BEGIN { srand(7) } { print rand() "\t" $1 }' | sort -n | cut -f2); do
        case $d in
        7) echo "120 | 2 | 6 | 75 | -20 | 3-1.$d | USB transfer timed out" ;;
        23)
            echo "60 | 2 | 11 | 40 | 0 | 3-1.$d | Burning DAT0"
            echo "60 | 2 | 15 | 31 | 0 | 3-1.$d | Erase failed"
            echo "60 | 2 | 6 | 40 | -20 | 3-1.$d | Burning flash failed"
            ;;
        *)
            echo "60 | 2 | 11 | 100 | 0 | 3-1.$d | Burning DAT0"
            echo "60 | 2 | 8 | 100 | -20 | 3-1.$d | Download passed"
            ;;
        esac
    done
    echo "300 | 1 | 4 | 0 | 0 | 1-1.7 | BootROM connected"
    echo "20 | 2 | 4 | 0 | 0 | 3-1.7 | BootLoader connected"
    echo "0 | 2 | 10 | 0 | 0 | 3-1.7 | Unique device ID: U-0007"
    echo "60 | 2 | 11 | 100 | 0 | 3-1.7 | Burning DAT0"
    echo "60 | 2 | 8 | 100 | -20 | 3-1.7 | Download passed"
}

picture_script
cat >"$shoot" <<'EOF'
set -euo pipefail
source "$TW_PICTURES/shoot-helpers.sh"
shoot_start make-yield-picture

xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1800 1000
sleep 1
# The pane opens as a window of its own; its title is the pane's, in the program's language.
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+y
pane=""
for _ in $(seq 50); do
    # By the whole name, compared here: xdotool's own pattern does not match the Chinese one.
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null || true); do
        case "$(xdotool getwindowname "$id")" in
        Yield | 良率) pane=$id ;;
        esac
    done
    [ -n "$pane" ] && break
    sleep 0.2
done
[ -n "$pane" ] || fail "the Yield pane never showed as a window"
# Wholly on the screen: a part outside it would be taken black.
xdotool windowmove --sync "$pane" 40 40
sleep 1
# The simulated engine's units stay out of the yield unless asked for: tick "Simulated units",
# the first control of the pane's second row, under its title bar and the span row.
eval "$(xdotool getwindowgeometry --shell "$pane")"
xdotool mousemove --sync $((X + 12)) $((Y + 62)) click 1
sleep 0.5
xdotool windowfocus --sync "$window" key --clearmodifiers F5

# The scenario takes about 15 seconds after the package is unpacked; the pane follows the run
# and refreshes within a second of the last unit.
sleep 25
import -window "$pane" "$shots/pane.png"
red=$(convert "$shots/pane.png" -format %c histogram:info:- | awk 'toupper($3) == "#FF0000" { sub(":", "", $1); n = $1 } END { print n + 0 }')
[ "$red" -ge 200 ] || fail "the pane shows no failed slot (was Simulated units ticked?); the last picture is $shots/pane.png"
convert "$shots/pane.png" -dither None -colors 256 "PNG8:$TW_OUT/yield-pane.png"

trap - EXIT
kill -TERM "$pid"
wait "$pid" || true
EOF

# Makes the picture in one language: $1 the locale, $2 the output folder.
shoot_language() {
    local station
    picture_station yield-picture
    cat >"$station/Tessellwright.ini" <<EOF
[Package_Setting]
Package_File=$package
DownloadPackage_Type=0
[Unit_Setting]
Device_Id_Pattern=Unique device ID: (U-[0-9]+)
EOF
    cat >"$station/Ferrowind.ini" <<EOF
[Ferrowind]
Scenario=scenario.txt
EOF
    write_scenario >"$station/scenario.txt"
    picture_run "$station" "$1" 1800x1000 "$shoot" "$2"
    echo "make-yield-picture: wrote yield-pane.png for $1 in $2"
}

shoot_language C.UTF-8 "$out"
shoot_language zh_CN.UTF-8 "$out/zh_CN"
