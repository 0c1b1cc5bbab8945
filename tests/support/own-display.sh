#!/bin/sh
# Runs a window test on an X display of its own, so that window tests run side
# by side and none sees another's windows, focus or keyboard map.
#   tests/support/own-display.sh COMMAND [ARGS...]
# Without Xvfb the command runs on the display it was given.
set -eu

command -v Xvfb >/dev/null 2>&1 || exec "$@"

scratch=$(mktemp -d)
# -displayfd: Xvfb picks a free display and writes its number once it takes
# connections. -noreset: a server with no client left would reset, refusing
# connections meanwhile.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ ! -s "$scratch/display" ] && kill -0 "$xvfb" 2>/dev/null && [ $i -lt 300 ]; do
    sleep 0.1
    i=$((i + 1))
done
if [ ! -s "$scratch/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
    exit 1
fi
DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY
rm -rf "$scratch"

# The server is stopped, not left to the end of the process namespace
# (tests/CMakeLists.txt), which kills without notice: stopped, it removes its
# socket and lock in /tmp.
stop() {
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
}
trap 'stop; exit 143' INT TERM
status=0
"$@" || status=$?
stop
exit $status
