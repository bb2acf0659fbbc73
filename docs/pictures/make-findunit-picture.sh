#!/usr/bin/env bash
# Makes the operator's guide picture of File → Find Unit... from a real run of the program: a
# station whose records hold a unit that failed once and passed on its second try, made by the
# program itself running headless on our engine's simulated farm (each device telling its own
# ID); then the window under Xvfb, the dialog opened from the File menu by keyboard, the unit's
# ID typed and Enter pressed, the failed attempt chosen, and ImageMagick taking the dialog; once
# with the English texts and once with the Chinese ones.
#
#   docs/pictures/make-findunit-picture.sh [BIN_FOLDER [OUTPUT_FOLDER]]
#
# BIN_FOLDER is a build's bin folder (default build/bin; the sample packages are looked for in
# its sibling "samples"), OUTPUT_FOLDER where the picture goes (default docs/guide). Needs
# xvfb-run, xdotool, ImageMagick and sqlite3 (scripts/setup). Writes findunit.png there and in
# its "zh_CN" folder. The program runs in a temporary station of its own, so the build's
# settings, log and records stay as they are.
set -euo pipefail

source "$(dirname "$0")/picture-setup.sh"
picture_setup make-findunit-picture "$@"
if ! command -v sqlite3 >/dev/null; then
    echo "make-findunit-picture: sqlite3 is missing; run scripts/setup" >&2
    exit 1
fi

mkdir -p "$out/zh_CN"

picture_script
cat >"$shoot" <<'EOF'
set -euo pipefail
source "$TW_PICTURES/shoot-helpers.sh"
shoot_start make-findunit-picture

xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1200 700
sleep 1
# File (Alt+F) opens on Save; Save As..., Export Records..., Export Yield Report... and Work
# Order... lie between it and Find Unit....
xdotool windowfocus --sync "$window" key --clearmodifiers alt+f
sleep 0.5
xdotool key --delay 100 Down Down Down Down Down Return

dialog=""
for _ in $(seq 50); do
    dialog=$(xdotool search --onlyvisible --name '^Find Unit$' 2>/dev/null | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.2
done
[ -n "$dialog" ] || fail "the Find Unit dialog never showed"
# Wide enough for every column of the attempts, so nothing is cut.
xdotool windowmove --sync "$dialog" 0 0 windowsize --sync "$dialog" 1240 380
sleep 0.5
import -window "$dialog" "$shots/empty.png"

# The edit box has the focus: the ID and Enter find the unit.
xdotool windowfocus --sync "$dialog" type --delay 20 "$TW_UNIT"
xdotool key --clearmodifiers Return

# The list is there once the newest attempt shows chosen: a colour the empty dialog lacks (the
# chosen row's highlight) covers a row.
histogram() {
    convert "$1" -format %c histogram:info:- | awk '{ sub(":", "", $1); print toupper($3), $1 }'
}
histogram "$shots/empty.png" >"$shots/empty.txt"
found=""
for _ in $(seq 50); do
    sleep 0.2
    import -window "$dialog" "$shots/found.png"
    found=$(histogram "$shots/found.png" |
        awk 'NR == FNR { before[$1] = $2; next } $2 >= 3000 && before[$1] + 0 < 100 { print $1 }' \
            "$shots/empty.txt" - | head -n 1)
    [ -n "$found" ] && break
done
[ -n "$found" ] || fail "the attempts never showed; the last picture is $shots/found.png"

# Tab to the Find button and on to the attempts; Up chooses the failed first attempt, whose
# debug lines then show below.
xdotool key --clearmodifiers --delay 150 Tab Tab Up
sleep 1
import -window "$dialog" "$shots/dialog.png"
compare -metric AE "$shots/found.png" "$shots/dialog.png" null: 2>/dev/null &&
    fail "choosing the first attempt changed nothing; the picture is $shots/dialog.png"
convert "$shots/dialog.png" -dither None -colors 256 "PNG8:$TW_OUT/findunit.png"

trap - EXIT
kill -TERM "$pid"
wait "$pid" || true
EOF

# Fills the station $1's records by running the program headless on the simulated farm, each
# device telling its own ID and a failed unit coming back for another try, and prints an ID that
# failed once (with a cause and debug lines) and passed on its second try. The farm is seeded, so
# the same seed gives the same records; the first seeds that give such a unit are tried.
make_records() {
    local station=$1 seed unit
    cat >>"$station/Tessellwright.ini" <<'EOF'
[Unit_Setting]
Device_Id_Pattern=Unique device ID: (TW[0-9]+)
EOF
    for seed in $(seq 1 20); do
        rm -f "$station"/Tessellwright.db*
        cat >"$station/Ferrowind.ini" <<EOF
[Ferrowind]
Ports=2
TimeScale=200
FailRate=0.5
BurnErrorRate=0
Seed=$seed
DeviceIds=1
EOF
        (
            cd "$station"
            unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LC_MESSAGES
            LC_ALL=C.UTF-8 LANG=C.UTF-8 LOGNAME=op-07 USER=op-07 XDG_CONFIG_HOME=$station/xdg \
                XDG_RUNTIME_DIR=$station/run FERROWIND_CONFIG=$station/Ferrowind.ini \
                ./tessellwright --headless --package "$package" --units 6 --work-order WO-2418 \
                >"$station/headless.out" 2>&1 || true
        )
        unit=$(sqlite3 "$station/Tessellwright.db" "
            SELECT t.device_id
            FROM (SELECT device_id, group_concat(result || '/' || attempt, ' ') AS tries
                  FROM (SELECT device_id, result, attempt FROM units
                        WHERE device_id IS NOT NULL ORDER BY id)
                  GROUP BY device_id) AS t
            JOIN units AS first ON first.device_id = t.device_id AND first.attempt = 1
            WHERE t.tries = 'failed/1 passed/2' AND first.failure_message <> ''
              AND EXISTS (SELECT 1 FROM unit_lines AS l
                          WHERE l.unit_id = first.id AND l.kind = 'debug')
            ORDER BY t.device_id LIMIT 1" 2>/dev/null || true)
        if [ -n "$unit" ]; then
            echo "$unit"
            return 0
        fi
    done
    echo "make-findunit-picture: no seed gave a unit that failed once and then passed" >&2
    cat "$station/headless.out" >&2
    return 1
}

# Makes the picture in one language: $1 the locale, $2 the output folder.
shoot_language() {
    local station unit
    picture_station findunit-picture
    cat >"$station/Tessellwright.ini" <<EOF
[Package_Setting]
Package_File=$package
DownloadPackage_Type=0
[User_Info_Settings]
Current_WorkStation_Info=Line 3, station 7
Product_Info=Module X-200
EOF
    mkdir -p "$station/xdg" "$station/run"
    chmod 700 "$station/run"
    unit=$(make_records "$station")
    rm -rf "$station/xdg" "$station/run"
    export TW_UNIT=$unit
    picture_run "$station" "$1" 1600x900 "$shoot" "$2"
    echo "make-findunit-picture: wrote findunit.png of $unit for $1 in $2"
}

shoot_language C.UTF-8 "$out"
shoot_language zh_CN.UTF-8 "$out/zh_CN"
