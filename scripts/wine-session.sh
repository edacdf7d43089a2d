# Sourced by the scripts that run Windows programs through Wine: a fresh prefix (removed on exit),
# an Xvfb display of its own, and the Wine server and services started before any program, so that
# none of them inherits a program's output. Stops only what it started: its own server (through its
# own prefix) and its own Xvfb (by process id).
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/orvalen-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
export DISPLAY="$display"
wineserver -p
wineboot -i >/dev/null 2>&1
