#!/usr/bin/env bash
# Builds the installer and starts it in a sandbox: SETUP_ROOT and HOME point
# into demo/ (or DEMO_DIR), so the machine's own folders are never touched.
# Without a display it runs under Xvfb, saves a screenshot of what it shows
# (demo/screenshot.png) and stops; with a display it stays open for use.
#
#   BUILD_DIR   build folder (default: build)
#   DEMO_DIR    sandbox folder (default: demo)
#   JOBS        parallel build jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=${BUILD_DIR:-build}
demo=$(realpath -m "${DEMO_DIR:-demo}")
jobs=${JOBS:-$(nproc)}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target Setup_Tarvello
exe="$build/Setup_Tarvello.app/Contents/MacOS/Setup_Tarvello"

mkdir -p "$demo/root" "$demo/home"
export SETUP_ROOT="$demo/root" HOME="$demo/home"
echo "Sandbox: SETUP_ROOT=$SETUP_ROOT HOME=$HOME"

if [ -n "${DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi

# No display: a virtual one, a screenshot of the first window, then stop.
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

QT_QPA_PLATFORM=xcb "$exe" "$@" &
app_pid=$!

# Wait (up to a minute) for the installer's window to appear.
window=""
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "The installer ended before showing a window." >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "No window appeared." >&2; exit 1; }
sleep 1   # let it finish painting

shot="$demo/screenshot.png"
import -display "$display" -window root "$shot"
echo "Window: $(xdotool getwindowname "$window")"
echo "Screenshot: $shot"
