#!/usr/bin/env bash
# Drives two builds of the program through the same scenarios and compares what they leave
# behind: the settings file, the log, the statistics lines, the records, standard output,
# standard error and exit statuses. Meant to show whether a rework of how runs are driven changed
# anything an operator, a settings file, the log, the statistics file or the engine can see.
#
#   bench/compare_behaviour.sh OLD_BIN_DIR NEW_BIN_DIR
#
# Each BIN_DIR is a build's "bin" folder (tessellwright, libTallowgate.so, libFerrowind.so and,
# when the build made it, the 7z link). Pass the same folder twice to see that the comparison
# itself is stable. Exit status: 0 when every artefact is identical, 1 when one differs, 2 when
# the comparison could not be run.
#
# Environment: COMPARE_WORK=DIR works in DIR (emptied first, kept afterwards) instead of a
# temporary folder that is removed; COMPARE_KEEP=1 keeps the temporary folder.
#
# Needs Xvfb, xdotool, sqlite3 and 7-Zip on this machine (apt-get install xvfb xdotool sqlite3
# 7zip); they serve this script only.
#
# Each program gets a station that runs the sequence MAIN_RUNS, each run finding what the runs
# before it left, as on a real station, and a fresh station for each of PROBE_RUNS, runs whose
# outcome is expected to tell the two programs apart: what they change stays out of the main
# station's log, statistics and records, and each probe's own station files show it alone. The
# farm is scripted (scenario files), so every report, its order and its device start time are
# fixed:
#   window-idle                opened and closed: an odd stored package type is saved as FBF
#   window-stop                F5 starts, the farm reports five units (two pass, two end in a
#                              burning-flash error, whose boxes are not modal, one is still
#                              downloading), F5 stops, SIGTERM closes the window as the operator
#                              closing it would
#   window-close               the same, closed by SIGTERM with the run still on
#   window-close-starting      closed while Start is still unpacking (7-Zip is slowed down)
#   headless-text, -json       --units 4 (the fifth unit has begun when the fourth ends)
#   headless-fbf               the same with our FBF package
#   headless-sigterm           --json without a count, SIGTERM once the farm has played everything
#   headless-sigterm-starting  SIGTERM while Start is still unpacking
#   headless-output-closed     the reader of standard output goes away after the first line
#   headless-timeout-starting  a time-out far shorter than preparing the package
#   headless-timeout           --timeout without a count, after the farm has played everything
#   headless-stall             a download falls silent for longer than the stall time
#   headless-terminate-fails, headless-initialize-fails    the engine's stop or start fails
#   refused-*                  packages refused before anything starts (refused-pinned: the
#                              station is pinned to another package)
#   probe-package-rewritten    (probe) the package is written again, with the same bytes, while
#                              it is unpacked
#   probe-burst                (probe) progress reports come faster than they can be handled
# Screenshots of the window after Stop and during the Start that is closed (window-*.png in each
# side's "out" folder) are kept for a person to look at, not compared.
# What only the clock decides is masked (see the normalise_* functions): log time stamps, the
# statistics lines' launch and stop times, the records' times, elapsed milliseconds and random
# identities, and each station's own folder name. A unit's elapsed seconds are its scripted
# start-time offset, or one more when a second begins between the farm's report and its handling
# (the device clock counts whole seconds): their last digit is masked, and no offset ends in 9.

set -u

die() {
    echo "compare_behaviour: $*" >&2
    exit 2
}

[ $# -eq 2 ] || die "usage: $0 OLD_BIN_DIR NEW_BIN_DIR"
OLD_BIN=$(cd "$1" 2>/dev/null && pwd) || die "no folder $1"
NEW_BIN=$(cd "$2" 2>/dev/null && pwd) || die "no folder $2"
HERE=$(cd "$(dirname "$0")" && pwd)
SAMPLES=$HERE/../engine/samples

for tool in Xvfb xdotool sqlite3; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install xvfb xdotool sqlite3)"
done
SEVENZIP=$(command -v 7zz || command -v 7z) || die "7-Zip is missing (apt-get install 7zip)"
for bin in "$OLD_BIN" "$NEW_BIN"; do
    for file in tessellwright libTallowgate.so libFerrowind.so; do
        [ -f "$bin/$file" ] || die "$bin/$file is missing: build the targets tessellwright Tallowgate Ferrowind"
    done
done
[ -f "$SAMPLES/Package.blf" ] || die "no $SAMPLES/Package.blf"

if [ -n "${COMPARE_WORK:-}" ]; then
    rm -rf "$COMPARE_WORK"
    mkdir -p "$COMPARE_WORK" || die "cannot make $COMPARE_WORK"
    WORK=$(cd "$COMPARE_WORK" && pwd)
    KEEP=1
else
    WORK=$(mktemp -d /tmp/compare-behaviour.XXXXXX) || die "cannot make a work folder"
    KEEP=${COMPARE_KEEP:-0}
fi

XVFB_PID=
PROGRAM_PID=
cleanup() {
    # Only what this script started.
    [ -n "$PROGRAM_PID" ] && kill -KILL "$PROGRAM_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    if [ "$KEEP" = 1 ]; then
        echo "Work folder kept: $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# ---- what both programs get ----

MARKER="scenario played to its end"
PACKAGE=$WORK/package/GoodBlfPackage.zip
FBF_PACKAGE=$WORK/package/GoodFbfPackage.zip
TWO_BLF_PACKAGE=$WORK/package/RefusedTwoBlf.zip
NOT_AN_ARCHIVE=$WORK/package/NotAnArchive.zip

make_packages() {
    # The sample BLF with small images of fixed bytes, zipped once: both programs read the very
    # same files, so their paths and SHA-256 are the same in both settings files and record sets.
    local stage=$WORK/package/stage
    mkdir -p "$stage/images" "$stage-two/extra"
    cp "$SAMPLES/Package.blf" "$SAMPLES/PlatformInfo.ini" "$stage/"
    yes BOOT | head -c 65536 >"$stage/images/boot.bin"
    yes SYS0 | head -c 131072 >"$stage/images/system.bin"
    yes DAT0 | head -c 32768 >"$stage/images/data.bin"
    (cd "$stage" && "$SEVENZIP" a -tzip -bd -bso0 -bsp0 "$PACKAGE" .) || die "cannot zip the BLF package"
    # Our FBF package: the images stored, not compressed, read in place by the engine.
    (cd "$stage/images" && "$SEVENZIP" a -tzip -mx0 -bd -bso0 -bsp0 "$FBF_PACKAGE" boot.bin system.bin data.bin) ||
        die "cannot zip the FBF package"
    cp -r "$stage"/. "$stage-two/"
    cp "$SAMPLES/Package.blf" "$stage-two/extra/Second.blf"
    (cd "$stage-two" && "$SEVENZIP" a -tzip -bd -bso0 -bsp0 "$TWO_BLF_PACKAGE" .) ||
        die "cannot zip the two-BLF package"
    printf 'This is a text file, not an archive.\n' >"$NOT_AN_ARCHIVE"
}

make_farms() {
    # A scenario plays its lines in order from one source, so no two runs differ in what the
    # program is told or in which order. The start-time offsets fix each unit's elapsed time.
    # The pause after the fourth unit's verdict lets a run ended by the count stop the engine
    # before anything else comes.
    mkdir -p "$WORK/farm"
    cat >"$WORK/farm/scenario.txt" <<EOF
# delay ms | stage | state | value | startTime offset s | address | message
# Unit 1 on port 1: passes.
0   | 1 | 4  | 0          | -83 | 1-1.1 | BootROM connected at 1-1.1
30  | 1 | 1  | 0          | -83 | 1-1.1 | Image initialization
30  | 1 | 5  | 50         | -83 | 1-1.1 | Downloading boot loader
30  | 1 | 5  | 100        | -83 | 1-1.1 | Downloading boot loader
30  | 2 | 4  | 0          | -83 | 3-1.1 | BootLoader connected at 3-1.1
30  | 2 | 10 | 0          | -83 | 3-1.1 | BootLoader 2.1 running, 3 image(s) to write
30  | 2 | 5  | 100        | -83 | 3-1.1 | Downloading SYS0
30  | 2 | 11 | 100        | -83 | 3-1.1 | Burning SYS0
30  | 2 | 10 | 0          | -83 | 3-1.1 | SYS0: 131072 bytes written, CRC32 0x1A2B3C4D
30  | 2 | 8  | 100        | -83 | 3-1.1 | Download passed
30  | 2 | 9  | 0          | -83 | 3-1.1 | USB device removed
# Unit 2 on port 2: a burning-flash error.
30  | 1 | 4  | 0          | -41 | 1-1.2 | BootROM connected at 1-1.2
30  | 1 | 5  | 100        | -41 | 1-1.2 | Downloading boot loader
30  | 2 | 4  | 0          | -41 | 3-1.2 | BootLoader connected at 3-1.2
30  | 2 | 11 | 40         | -41 | 3-1.2 | Burning SYS0
30  | 2 | 15 | 0xE0001234 | -41 | 3-1.2 | SYS0: flash write failed at 40%
30  | 2 | 6  | 0          | -41 | 3-1.2 | Burning SYS0 failed
30  | 2 | 9  | 0          | -41 | 3-1.2 | USB device removed
# Unit 3, the next device on port 1: passes.
30  | 1 | 4  | 0          | -62 | 1-1.1 | BootROM connected at 1-1.1
30  | 1 | 5  | 100        | -62 | 1-1.1 | Downloading boot loader
30  | 2 | 4  | 0          | -62 | 3-1.1 | BootLoader connected at 3-1.1
30  | 2 | 14 | 100        | -62 | 3-1.1 | Erasing all flash
30  | 2 | 11 | 100        | -62 | 3-1.1 | Burning DAT0
30  | 2 | 8  | 100        | -62 | 3-1.1 | Download passed
30  | 2 | 9  | 0          | -62 | 3-1.1 | USB device removed
# Unit 4 on port 3: the second burning-flash error; unit 5 on port 4 arrives before its verdict.
30  | 1 | 4  | 0          | -20 | 1-1.3 | BootROM connected at 1-1.3
30  | 1 | 5  | 100        | -20 | 1-1.3 | Downloading boot loader
30  | 2 | 4  | 0          | -20 | 3-1.3 | BootLoader connected at 3-1.3
30  | 2 | 11 | 70         | -20 | 3-1.3 | Burning DAT0
30  | 1 | 4  | 0          | -5  | 1-1.4 | BootROM connected at 1-1.4
30  | 2 | 15 | 0xE000BEEF | -20 | 3-1.3 | DAT0: flash write failed at 70%
30  | 2 | 6  | 0          | -20 | 3-1.3 | Burning DAT0 failed
500 | 2 | 9  | 0          | -20 | 3-1.3 | USB device removed
# Unit 5 goes on downloading: whatever ends the run cuts it short.
30  | 1 | 5  | 100        | -5  | 1-1.4 | Downloading boot loader
30  | 2 | 4  | 0          | -5  | 3-1.4 | BootLoader connected at 3-1.4
30  | 2 | 5  | 35         | -5  | 3-1.4 | Downloading BOOT
30  | 2 | 10 | 0          | -5  | 3-1.4 | $MARKER
EOF
    # Faster than any event loop: each state's progress comes in a burst without delays, as from
    # a farm under load.
    cat >"$WORK/farm/burst.txt" <<EOF
0  | 1 | 4  | 0   | -30 | 1-1.1 | BootROM connected at 1-1.1
30 | 1 | 5  | 10  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 20  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 30  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 40  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 50  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 60  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 70  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 80  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 90  | -30 | 1-1.1 | Downloading boot loader
0  | 1 | 5  | 100 | -30 | 1-1.1 | Downloading boot loader
30 | 2 | 4  | 0   | -30 | 3-1.1 | BootLoader connected at 3-1.1
30 | 2 | 14 | 0   | -30 | 3-1.1 | Erasing all flash
0  | 2 | 14 | 100 | -30 | 3-1.1 | Erasing all flash
0  | 2 | 5  | 0   | -30 | 3-1.1 | Downloading SYS0
0  | 2 | 5  | 100 | -30 | 3-1.1 | Downloading SYS0
0  | 2 | 11 | 0   | -30 | 3-1.1 | Burning SYS0
0  | 2 | 11 | 100 | -30 | 3-1.1 | Burning SYS0
30 | 2 | 8  | 100 | -30 | 3-1.1 | Download passed
EOF
    # A download that falls silent for longer than the stall time, then passes.
    cat >"$WORK/farm/stall.txt" <<EOF
0    | 1 | 4  | 0   | -8 | 1-1.2 | BootROM connected at 1-1.2
30   | 2 | 4  | 0   | -8 | 3-1.2 | BootLoader connected at 3-1.2
30   | 2 | 5  | 10  | -8 | 3-1.2 | Downloading SYS0
4500 | 2 | 5  | 100 | -8 | 3-1.2 | Downloading SYS0
30   | 2 | 8  | 100 | -8 | 3-1.2 | Download passed
EOF
    printf '[Ferrowind]\nScenario=scenario.txt\n' >"$WORK/farm/main.ini"
    printf '[Ferrowind]\nScenario=stall.txt\n' >"$WORK/farm/stall.ini"
    printf '[Ferrowind]\nScenario=burst.txt\n' >"$WORK/farm/burst.ini"
    printf '[Ferrowind]\nScenario=scenario.txt\nTerminateBLFails=1\n' >"$WORK/farm/terminate-fails.ini"
    printf '[Ferrowind]\nScenario=scenario.txt\nInitializeBLFails=1\n' >"$WORK/farm/initialize-fails.ini"
    # 7-Zip that waits before it unpacks, so that a Start is still under way when the run ends;
    # and one that writes the package again, with the same bytes, just before it unpacks it.
    mkdir -p "$WORK/7z-slow" "$WORK/7z-touch"
    printf '#!/bin/sh\nif [ "$1" = x ]; then sleep 6; fi\nexec %s "$@"\n' "$SEVENZIP" >"$WORK/7z-slow/7z"
    printf '#!/bin/sh\nif [ "$1" = x ]; then touch "%s"; fi\nexec %s "$@"\n' "$PACKAGE" "$SEVENZIP" >"$WORK/7z-touch/7z"
    chmod +x "$WORK/7z-slow/7z" "$WORK/7z-touch/7z"
}

# ---- one station ----

# make_station SIDE BIN_DIR: a fresh station folder laid out as the build's bin folder is: its own
# copy of the executable (the program finds its folder through /proc/self/exe, so a link would
# point it at the build) and links to the engine libraries and 7-Zip. The settings name the
# package, as an operator's earlier choice would have.
make_station() {
    local side=$1 bin=$2
    local station=$WORK/$side/station
    mkdir -p "$station" "$WORK/$side/xdg" "$WORK/$side/runtime" "$WORK/$side/out"
    chmod 700 "$WORK/$side/runtime"
    cp "$bin/tessellwright" "$station/tessellwright"
    ln -s "$bin/libTallowgate.so" "$station/libTallowgate.so"
    ln -s "$bin/libFerrowind.so" "$station/libFerrowind.so"
    if [ -e "$bin/7z" ]; then
        readlink -f "$bin/7z" >"$WORK/$side/7z.target"
    else
        echo "$SEVENZIP" >"$WORK/$side/7z.target"
    fi
    ln -s "$(cat "$WORK/$side/7z.target")" "$station/7z"
    printf '[Package_Setting]\nPackage_File=%s\nDownloadPackage_Type=0\n' "$PACKAGE" >"$station/Tessellwright.ini"
    # Left by someone else; closing the window removes it.
    mkdir -p "$station/temp"
    echo leftover >"$station/temp/leftover.txt"
}

# use_7z SIDE real|slow|touch: the station's 7z link goes to 7-Zip or to one of the wrappers.
use_7z() {
    local station=$WORK/$1/station
    rm -f "$station/7z"
    if [ "$2" = real ]; then
        ln -s "$(cat "$WORK/$1/7z.target")" "$station/7z"
    else
        ln -s "$WORK/7z-$2/7z" "$station/7z"
    fi
}

# set_package_key SIDE KEY [VALUE]: sets a key of the settings' package section, or removes it, as
# the engineer editing the file between two runs.
set_package_key() {
    local settings=$WORK/$1/station/Tessellwright.ini key=$2
    sed -i "/^$key=/d" "$settings"
    [ $# -ge 3 ] && sed -i "s|^\[Package_Setting\]\r\?\$|&\n$key=$3|" "$settings"
}

# program_env SIDE [FARM]: the program's environment in PROGRAM_ENV (arguments for env), the same
# for both sides but for their own folders; the window adds its display. FARM names the farm's
# configuration in $WORK/farm (main by default).
program_env() {
    local side=$1 farm=${2:-main}
    PROGRAM_ENV=(-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES -u LANGUAGE
        LANG=en_US.UTF-8 TZ=UTC XDG_CONFIG_HOME="$WORK/$side/xdg" XDG_RUNTIME_DIR="$WORK/$side/runtime"
        FERROWIND_CONFIG="$WORK/farm/$farm.ini")
}

marker_count() {
    grep -c -F "$MARKER" "$1/Tessellwright.log" 2>/dev/null || true
}

# wait_for SECONDS COMMAND...: polls until the command succeeds; false at the time-out.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.2
    done
}

# An ended child stays a zombie until it is waited for, and a zombie still takes signals.
program_gone() {
    ! kill -0 "$PROGRAM_PID" 2>/dev/null || [ "$(sed 's/.*) //' "/proc/$PROGRAM_PID/stat" 2>/dev/null | cut -c1)" = Z ]
}
marker_seen() { [ "$(marker_count "$1")" -gt "$2" ]; }
no_temp_package() { [ ! -e "$1/TempPackage" ]; }
# 7-Zip unpacks into a private folder that becomes TempPackage once it is done.
unpacking() { compgen -G "$1/TempPackage.*" >/dev/null; }

# The program is this script's child: its exit status comes with wait, into FILE.
end_program() {
    wait "$PROGRAM_PID"
    echo $? >"$1"
    PROGRAM_PID=
}

# For a person to look at; ImageMagick's import is not needed for the comparison.
screenshot() {
    command -v import >/dev/null && DISPLAY=":$DISPLAY_NUMBER" import -window root "$1" 2>/dev/null
}

# stop_program STEPS: SIGTERM, as the operator closing the window or a line's controller.
stop_program() {
    local steps=$1
    if program_gone; then
        echo "program: ended by itself" >>"$steps"
        return
    fi
    kill -TERM "$PROGRAM_PID"
    if wait_for 60 program_gone; then
        echo "SIGTERM: the program ended" >>"$steps"
    else
        echo "SIGTERM: the program did not end within 60 s; killed" >>"$steps"
        kill -KILL "$PROGRAM_PID" 2>/dev/null
    fi
}

# run_window SIDE NAME idle|stop|close|close-starting: the window with the package named in its
# settings; F5 starts, and once the farm has played everything either F5 stops and SIGTERM closes
# the window, or SIGTERM closes it with the run still on; or SIGTERM comes while Start unpacks; or
# (idle) SIGTERM closes it without a Start.
run_window() {
    local side=$1 name=$2 how=$3
    local station=$WORK/$side/station out=$WORK/$side/out
    local steps=$out/$name.steps
    : >"$steps"
    program_env "$side"
    (cd "$station" && exec env "${PROGRAM_ENV[@]}" DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM=xcb \
        ./tessellwright >"$out/$name.stdout" 2>"$out/$name.stderr") &
    PROGRAM_PID=$!

    local window=
    local deadline=$((SECONDS + 60))
    while [ -z "$window" ] && [ $SECONDS -lt $deadline ] && ! program_gone; do
        window=$(DISPLAY=":$DISPLAY_NUMBER" xdotool search --onlyvisible --pid "$PROGRAM_PID" 2>/dev/null | head -1)
        [ -z "$window" ] && sleep 0.2
    done
    if [ -z "$window" ]; then
        echo "main window: not shown within 60 s" >>"$steps"
    elif [ "$how" = idle ]; then
        echo "main window: shown" >>"$steps"
        sleep 2
    else
        echo "main window: shown" >>"$steps"
        # The first paint and the initial update come after the map.
        sleep 2
        local before
        before=$(marker_count "$station")
        # A key sent to a window is marked synthetic and ignored: the window gets the focus and
        # the key comes through the test extension, as from a keyboard.
        DISPLAY=":$DISPLAY_NUMBER" xdotool windowfocus --sync "$window" key F5 2>/dev/null
        if [ "$how" = close-starting ]; then
            if wait_for 20 unpacking "$station"; then
                echo "F5 (Start): 7-Zip unpacking" >>"$steps"
            else
                echo "F5 (Start): no unpacking seen within 20 s" >>"$steps"
            fi
            sleep 1
            screenshot "$out/$name.png"
        elif wait_for 60 marker_seen "$station" "$before"; then
            echo "F5 (Start): the farm played every report" >>"$steps"
            # Let the last reports settle into the rows and the flash-error boxes show.
            sleep 1
        else
            echo "F5 (Start): the farm's last report did not reach the log within 60 s" >>"$steps"
        fi
        if [ "$how" = stop ]; then
            # The flash-error boxes may hold the focus: the main window gets it back first.
            DISPLAY=":$DISPLAY_NUMBER" xdotool windowfocus --sync "$window" key F5 2>/dev/null
            if wait_for 15 no_temp_package "$station"; then
                echo "F5 (Stop): TempPackage removed" >>"$steps"
            else
                echo "F5 (Stop): TempPackage still there after 15 s" >>"$steps"
            fi
            sleep 1
            screenshot "$out/$name.png"
        fi
    fi
    stop_program "$steps"
    end_program "$out/$name.status"
    cp "$station/Tessellwright.ini" "$out/settings.after-$name" 2>/dev/null
}

# run_headless SIDE NAME FARM ARGUMENTS...: a run that ends by itself.
run_headless() {
    local side=$1 name=$2 farm=$3
    shift 3
    local station=$WORK/$side/station out=$WORK/$side/out
    program_env "$side" "$farm"
    (cd "$station" && exec env "${PROGRAM_ENV[@]}" timeout 120 ./tessellwright --headless "$@" \
        >"$out/$name.stdout" 2>"$out/$name.stderr")
    echo $? >"$out/$name.status"
}

# run_headless_reader_gone SIDE NAME ARGUMENTS...: standard output goes to a reader that takes
# one line and goes away.
run_headless_reader_gone() {
    local side=$1 name=$2
    shift 2
    local station=$WORK/$side/station out=$WORK/$side/out
    program_env "$side"
    (cd "$station" && exec env "${PROGRAM_ENV[@]}" timeout 120 ./tessellwright --headless "$@" \
        2>"$out/$name.stderr" | head -1 >"$out/$name.stdout"
        echo "${PIPESTATUS[0]}" >"$out/$name.status")
}

# run_headless_signal SIDE NAME played|starting ARGUMENTS...: a run ended by SIGTERM once the farm
# has played everything, or while Start unpacks.
run_headless_signal() {
    local side=$1 name=$2 when=$3
    shift 3
    local station=$WORK/$side/station out=$WORK/$side/out
    local steps=$out/$name.steps
    : >"$steps"
    local before
    before=$(marker_count "$station")
    program_env "$side"
    (cd "$station" && exec env "${PROGRAM_ENV[@]}" ./tessellwright --headless "$@" \
        >"$out/$name.stdout" 2>"$out/$name.stderr") &
    PROGRAM_PID=$!
    if [ "$when" = starting ]; then
        if wait_for 20 unpacking "$station"; then
            echo "7-Zip unpacking" >>"$steps"
        else
            echo "no unpacking seen within 20 s" >>"$steps"
        fi
        sleep 1
    elif wait_for 60 marker_seen "$station" "$before"; then
        echo "the farm played every report" >>"$steps"
        sleep 0.5
    else
        echo "the farm's last report did not reach the log within 60 s" >>"$steps"
    fi
    stop_program "$steps"
    end_program "$out/$name.status"
}

MAIN_RUNS=(window-idle window-stop window-close window-close-starting headless-text headless-json headless-fbf
    headless-sigterm headless-sigterm-starting headless-output-closed headless-timeout-starting headless-timeout
    headless-stall headless-terminate-fails headless-initialize-fails refused-not-archive refused-fbf-as-blf refused-blf-as-fbf refused-two-blf
    refused-pinned)
PROBE_RUNS=(probe-package-rewritten probe-burst)

# run_main SIDE BIN_DIR
run_main() {
    local side=$1 bin=$2
    echo "--- $side: $bin"
    make_station "$side" "$bin"
    set_package_key "$side" DownloadPackage_Type 7
    run_window "$side" window-idle idle
    set_package_key "$side" DownloadPackage_Type 0
    run_window "$side" window-stop stop
    run_window "$side" window-close close
    use_7z "$side" slow
    run_window "$side" window-close-starting close-starting
    use_7z "$side" real
    # Left by a program that was killed: the next Start removes them.
    mkdir -p "$WORK/$side/station/TempPackage/images" "$WORK/$side/station/TempPackage.x1Y2z3"
    run_headless "$side" headless-text main --package "$PACKAGE" --units 4
    run_headless "$side" headless-json main --package "$PACKAGE" --units 4 --json
    run_headless "$side" headless-fbf main --package "$FBF_PACKAGE" --type fbf --units 4
    run_headless_signal "$side" headless-sigterm played --package "$PACKAGE" --json
    use_7z "$side" slow
    run_headless_signal "$side" headless-sigterm-starting starting --package "$PACKAGE" --json
    use_7z "$side" real
    run_headless_reader_gone "$side" headless-output-closed --package "$PACKAGE" --units 4
    run_headless "$side" headless-timeout-starting main --package "$PACKAGE" --units 1 --timeout 0.001
    run_headless "$side" headless-timeout main --package "$PACKAGE" --timeout 4 --json
    printf '[DeviceMonitor_Settings]\nStall_Seconds=2\n' >>"$WORK/$side/station/Tessellwright.ini"
    run_headless "$side" headless-stall stall --package "$PACKAGE" --units 1
    sed -i '/^\[DeviceMonitor_Settings\]\r\?$/d; /^Stall_Seconds=/d' "$WORK/$side/station/Tessellwright.ini"
    run_headless "$side" headless-terminate-fails terminate-fails --package "$PACKAGE" --units 4
    run_headless "$side" headless-initialize-fails initialize-fails --package "$PACKAGE" --units 1
    run_headless "$side" refused-not-archive main --package "$NOT_AN_ARCHIVE" --units 1
    run_headless "$side" refused-fbf-as-blf main --package "$FBF_PACKAGE" --type blf --units 1
    run_headless "$side" refused-blf-as-fbf main --package "$PACKAGE" --type fbf --units 1
    run_headless "$side" refused-two-blf main --package "$TWO_BLF_PACKAGE" --units 1
    set_package_key "$side" Locked_Sha256 0000000000000000000000000000000000000000000000000000000000000000
    run_headless "$side" refused-pinned main --package "$PACKAGE" --units 1
    set_package_key "$side" Locked_Sha256
}

# run_probe SIDE BIN_DIR PROBE: one probe on a station of its own.
run_probe() {
    local side=$1-$3 bin=$2 probe=$3
    make_station "$side" "$bin"
    case $probe in
    probe-package-rewritten)
        use_7z "$side" touch
        run_headless "$side" "$probe" main --package "$PACKAGE" --units 4
        ;;
    probe-burst)
        run_headless "$side" "$probe" burst --package "$PACKAGE" --units 1
        ;;
    esac
}

# ---- what is compared ----

# Each station's folder name is its own; the rest of a path is the same on both sides.
mask_paths() {
    sed -e "s|$WORK/[ab][a-z-]*/station|<station>|g" -e "s|$WORK/[ab][a-z-]*|<side>|g" -e "s|$WORK|<work>|g"
}

# Log entries: "[2026/03/14 9:05:07:123 " opens each one, "] - text" follows on the next line.
normalise_log() {
    sed -E 's#^\[[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}:[0-9]{1,3} (\r?)$#[<time> \1#' | mask_paths
}

# Elapsed seconds and their means, where the runs' standard output shows them.
mask_elapsed() {
    sed -E -e 's#\t([0-9]{2}:[0-9]{2}:[0-9])[0-9]\t#\t\1X\t#' \
        -e 's#"elapsed":"([0-9]{2}:[0-9]{2}:[0-9])[0-9]"#"elapsed":"\1X"#' \
        -e 's#"elapsedSeconds":([0-9]*)[0-9]#"elapsedSeconds":\1X#' \
        -e 's#"averageSeconds":([0-9]*)[0-9](\.[0-9]+)?#"averageSeconds":\1X#' \
        -e 's#, average ([0-9]*)[0-9]\.[0-9]{2}s,#, average \1X.XXs,#'
}

# Statistics: launch and stop time are the first two fields of a run's line, the mean seconds of
# a pass the last.
normalise_statistics() {
    local time='[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2} [0-9]{1,2}/[0-9]{1,2}/[0-9]{4}'
    sed -E -e "s#^$time,$time,#<launch>,<stop>,#" -e 's#,([0-9]*)[0-9]\.[0-9]{2}s(\r?)$#,\1X.XXs\2#'
}

# normalise_records DB [OTHER_DB]: every table of the records file, row by row in the order
# written. Times, elapsed milliseconds and the random identities (the station's and the file's
# UUIDs, each row's uid) are masked where set; run, unit and session numbers are the program's own
# counting and stay. With OTHER_DB, only the tables and columns both files have, and no schema: a
# newer program that adds columns is then still compared on everything the older one wrote.
normalise_records() {
    local db=$1 other=${2:-}
    local masked=" started stopped finished at launched closed queued hour elapsed_ms station_id file_id uid "
    local tables="SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"
    local shared_tables=
    if [ -z "$other" ]; then
        echo "== schema"
        sqlite3 "$db" .schema
    else
        shared_tables=" $(sqlite3 "$other" "$tables" | tr '\n' ' ') "
    fi
    local table
    for table in $(sqlite3 "$db" "$tables"); do
        [ -n "$other" ] && [[ "$shared_tables" != *" $table "* ]] && continue
        local columns=() column shared_columns=
        [ -n "$other" ] &&
            shared_columns=" $(sqlite3 "$other" "SELECT name FROM pragma_table_info('$table')" | tr '\n' ' ') "
        while IFS= read -r column; do
            [ -n "$other" ] && [[ "$shared_columns" != *" $column "* ]] && continue
            if [ "$table" = meta ] && [ "$column" = value ]; then
                columns+=("CASE WHEN key IN ('station_id', 'file_id') THEN '<value>' ELSE value END AS value")
            elif [ "$column" = device_seconds ]; then
                columns+=("(device_seconds / 10) || 'X' AS device_seconds")
            elif [[ "$masked" == *" $column "* ]]; then
                columns+=("CASE WHEN \"$column\" IS NULL OR \"$column\" = '' THEN \"$column\" ELSE '<$column>' END AS \"$column\"")
            else
                columns+=("\"$column\"")
            fi
        done < <(sqlite3 "$db" "SELECT name FROM pragma_table_info('$table') ORDER BY cid")
        local list
        list=$(IFS=,; echo "${columns[*]}")
        local where=
        # The schema's own version is the schema's, which the full dump shows.
        [ -n "$other" ] && [ "$table" = meta ] && where="WHERE key <> 'schema_version'"
        echo "== $table"
        sqlite3 -header -separator ' | ' "$db" "SELECT $list FROM \"$table\" $where ORDER BY rowid"
    done | mask_paths
}

# What the runs left in the station folder, with modes; the program's own files (copied or
# linked in by this script) and SQLite's companions of an open file are left out.
station_listing() {
    (cd "$1" && find . -mindepth 1 \
        ! -name tessellwright ! -name libTallowgate.so ! -name libFerrowind.so ! -name 7z \
        ! -name 'Tessellwright.db-wal' ! -name 'Tessellwright.db-shm' -printf '%M %p\n' | LC_ALL=C sort)
}

# normalise_side SIDE RUN...
normalise_side() {
    local side=$1
    shift
    local station=$WORK/$side/station out=$WORK/$side/out norm=$WORK/$side/norm
    mkdir -p "$norm" "$WORK/$side/db"
    mask_paths <"$station/Tessellwright.ini" >"$norm/settings" 2>/dev/null
    local after
    for after in "$out"/settings.after-*; do
        [ -f "$after" ] && mask_paths <"$after" >"$norm/${after##*/}"
    done
    normalise_log <"$station/Tessellwright.log" >"$norm/log" 2>/dev/null
    normalise_statistics <"$station/ResultStatistic.csv" >"$norm/statistics" 2>/dev/null
    # A copy, so that reading it leaves nothing behind in the station.
    cp "$station"/Tessellwright.db* "$WORK/$side/db/" 2>/dev/null
    if [ -f "$WORK/$side/db/Tessellwright.db" ]; then
        normalise_records "$WORK/$side/db/Tessellwright.db" >"$norm/records"
    else
        echo "(no records file)" >"$norm/records"
    fi
    station_listing "$station" >"$norm/station-files"
    cat "$WORK/$side"/xdg/*/*.conf >"$norm/operator-settings" 2>/dev/null
    local run
    for run in "$@"; do
        {
            [ -f "$out/$run.steps" ] && sed 's/^/steps: /' "$out/$run.steps"
            echo "exit status: $(cat "$out/$run.status" 2>/dev/null)"
        } >"$norm/$run.status"
        mask_paths <"$out/$run.stdout" | mask_elapsed >"$norm/$run.stdout"
        mask_paths <"$out/$run.stderr" >"$norm/$run.stderr"
    done
}

STATION_ARTEFACTS=(settings log statistics records records-shared station-files operator-settings)
ARTEFACTS=()
for run in "${MAIN_RUNS[@]}"; do
    ARTEFACTS+=("$run.status" "$run.stdout" "$run.stderr")
done
ARTEFACTS+=(settings.after-window-idle settings.after-window-stop "${STATION_ARTEFACTS[@]}")
for run in "${PROBE_RUNS[@]}"; do
    ARTEFACTS+=("$run/$run.status" "$run/$run.stdout" "$run/$run.stderr")
    for artefact in "${STATION_ARTEFACTS[@]}"; do
        ARTEFACTS+=("$run/$artefact")
    done
done

# What a difference in an artefact is known to depend on, said with its diff.
declare -A NOTES=(
    [probe-burst/probe-burst.stderr]="a program that merges progress reports waiting in its queue shows a state's first percent, or the state at all, only when its event loop kept up with the burst: this one can differ between two runs of the same program"
)

# ---- the run ----

make_packages
make_farms

exec 3>"$WORK/xvfb.display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
wait_for 20 test -s "$WORK/xvfb.display" || die "Xvfb did not start (see $WORK/xvfb.log)"
DISPLAY_NUMBER=$(head -1 "$WORK/xvfb.display")

# "a" is OLD, "b" is NEW; a probe's station is "a-PROBE" or "b-PROBE". The probes come last: one
# of them writes the package again.
run_main a "$OLD_BIN"
run_main b "$NEW_BIN"
for probe in "${PROBE_RUNS[@]}"; do
    run_probe a "$OLD_BIN" "$probe"
    run_probe b "$NEW_BIN" "$probe"
done
for side in a b; do
    normalise_side "$side" "${MAIN_RUNS[@]}"
    for probe in "${PROBE_RUNS[@]}"; do
        normalise_side "$side-$probe" "$probe"
        # A probe's artefacts are compared under its name.
        ln -s "../../$side-$probe/norm" "$WORK/$side/norm/$probe"
    done
done
for station in "" "${PROBE_RUNS[@]/#/-}"; do
    for side in a b; do
        other=b
        [ $side = b ] && other=a
        db=$WORK/$side$station/db/Tessellwright.db
        other_db=$WORK/$other$station/db/Tessellwright.db
        if [ -f "$db" ] && [ -f "$other_db" ]; then
            normalise_records "$db" "$other_db" >"$WORK/$side$station/norm/records-shared"
        fi
    done
done

echo
echo "=== OLD: $OLD_BIN"
echo "=== NEW: $NEW_BIN"
differ=0
for artefact in "${ARTEFACTS[@]}"; do
    # A run that left nothing is compared as such.
    for side in a b; do
        [ -e "$WORK/$side/norm/$artefact" ] || echo "(missing)" >"$WORK/$side/norm/$artefact"
    done
    if cmp -s "$WORK/a/norm/$artefact" "$WORK/b/norm/$artefact"; then
        printf 'IDENTICAL  %s\n' "$artefact"
    else
        printf 'DIFFERS    %s\n' "$artefact"
        [ -n "${NOTES[$artefact]:-}" ] && printf '    (note: %s)\n' "${NOTES[$artefact]}"
        diff -u --label "OLD/$artefact" --label "NEW/$artefact" "$WORK/a/norm/$artefact" "$WORK/b/norm/$artefact" |
            sed 's/^/    /'
        differ=$((differ + 1))
    fi
done
echo
if [ $differ -eq 0 ]; then
    echo "Verdict: all ${#ARTEFACTS[@]} artefacts identical."
    exit 0
fi
echo "Verdict: $differ of ${#ARTEFACTS[@]} artefacts differ."
exit 1
