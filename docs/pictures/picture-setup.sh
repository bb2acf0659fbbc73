# Sourced by the picture scripts: finds the build's bin folder (first argument, default
# build/bin), the output folder (second argument, default docs/guide) and the sample package,
# and stops with a message when the build or a tool is missing. Sets bin, out and package (a copy
# of the sample in a neutral folder); what picture_package, picture_station and picture_script
# make is removed when the script ends.
# $1 is the script's name for the messages, the rest are the script's own arguments.
picture_temporaries=()
picture_setup() {
    trap 'rm -rf "${picture_temporaries[@]}"' EXIT
    local name=$1
    shift
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    bin=${1:-$root/build/bin}
    if [ ! -d "$bin" ]; then
        echo "$name: $bin is no folder; build the project first" >&2
        exit 1
    fi
    bin=$(cd "$bin" && pwd)
    out=${2:-$root/docs/guide}
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    package=$(cd "$bin/../samples" 2>/dev/null && pwd)/GoodBlfPackage.zip

    local file tool
    for file in "$bin/tessellwright" "$bin/libTallowgate.so" "$bin/libFerrowind.so" "$bin/7z" "$package"; do
        if [ ! -e "$file" ]; then
            echo "$name: $file is missing; build the project first" >&2
            exit 1
        fi
    done
    for tool in xvfb-run xdotool import convert; do
        if ! command -v "$tool" >/dev/null; then
            echo "$name: $tool is missing; run scripts/setup" >&2
            exit 1
        fi
    done
    picture_package
}

# The package path box shows the package's full path: the pictures show one as a station has it,
# never the build folder's. The sample goes to /srv/packages (as in the guide's examples) when
# that can be made, otherwise to a packages folder in TMPDIR, and goes again at the end, with the
# folder when this script made it. Sets package.
picture_package() {
    local folder
    for folder in /srv/packages "${TMPDIR:-/tmp}/packages"; do
        if [ -d "$folder" ] && [ -w "$folder" ]; then
            break
        fi
        if mkdir -p "$folder" 2>/dev/null; then
            picture_temporaries+=("$folder")
            break
        fi
    done
    local neutral=$folder/Product-2.4.zip
    # make-pictures.sh runs make-yield-picture.sh while its own copy is still there.
    if [ -e "$neutral" ] && ! cmp -s "$package" "$neutral"; then
        echo "picture-setup: $neutral is another file; the pictures would show another package" >&2
        exit 1
    fi
    if [ ! -e "$neutral" ]; then
        cp "$package" "$neutral"
        picture_temporaries+=("$neutral")
    fi
    package=$neutral
}

# Runs the script $4 under an Xvfb screen of $3 (WIDTHxHEIGHT) in the station $1, the program
# with the texts of locale $2, pictures going to $5: a fresh window geometry and look and no
# engine configuration from outside. The script sources shoot-helpers.sh from $TW_PICTURES.
picture_run() {
    (
        export TW_STATION=$1 TW_LANG=$2 TW_OUT=$5
        TW_PICTURES=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
        export TW_PICTURES
        export LC_ALL=C.UTF-8 LANG=C.UTF-8 XDG_CONFIG_HOME=$1/xdg XDG_RUNTIME_DIR=$1/run
        export FERROWIND_CONFIG=$1/Ferrowind.ini
        unset LC_MESSAGES
        mkdir -p "$XDG_CONFIG_HOME"
        mkdir -m 700 "$XDG_RUNTIME_DIR"
        xvfb-run -a -s "-screen 0 ${3}x24" bash "$4"
    )
}

# Makes a temporary station (its folder named after $1) holding the program, its engine
# libraries and 7-Zip. Sets station.
picture_station() {
    station=$(mktemp -d "${TMPDIR:-/tmp}/tw-$1.XXXXXX")
    picture_temporaries+=("$station")
    cp "$bin/tessellwright" "$bin/libTallowgate.so" "$bin/libFerrowind.so" "$station/"
    cp -P "$bin/7z" "$station/"
}

# A temporary file for the script that picture_run runs. Sets shoot.
picture_script() {
    shoot=$(mktemp "${TMPDIR:-/tmp}/tw-shoot.XXXXXX")
    picture_temporaries+=("$shoot")
}
