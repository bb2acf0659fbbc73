# Sourced by the scripts that run under Xvfb (see picture_run in picture-setup.sh): starts the
# program in its station with the language's texts, stops it when the script ends, finds its
# window. shoot_start NAME sets shots, pid and window; fail MESSAGE stops with the program's output.
shoot_start() {
    shoot_name=$1
    cd "$TW_STATION"
    shots=$TW_STATION/shots
    mkdir -p "$shots"

    # Only the program gets the language: the shell and the tools keep a locale the system has.
    LC_ALL=$TW_LANG LANG=$TW_LANG ./tessellwright >"$TW_STATION/program.out" 2>&1 &
    pid=$!
    trap shoot_stop EXIT

    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name Tessellwright 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || fail "the window never showed"
}

shoot_stop() {
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

fail() {
    echo "$shoot_name: $1" >&2
    cat "$TW_STATION/program.out" >&2
    exit 1
}
