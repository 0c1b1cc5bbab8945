#!/bin/sh
# Runs tests/e2e/accessibility.py (or another script of this folder) on buses
# of its own: a private D-Bus user bus for the accessibility bus launcher, so
# that the test reads this installer and nothing else on the machine. Needs
# an X display (ctest gives it one).
#   tests/e2e/accessibility.sh <build folder> [script]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    echo "No X display: run the end-to-end tests through ctest, which gives each an X server of its own." >&2
    exit 77
fi
for tool in dbus-run-session xdotool /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (scripts/deps.sh)." >&2; exit 77; }
done
# The Debian module, whatever python3 comes first on the PATH.
exec dbus-run-session -- /usr/bin/python3 "$here/${2:-accessibility.py}" "$1"
