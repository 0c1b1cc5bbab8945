#!/usr/bin/env bash
# Builds the installer, makes a small sample product of our own, packs it into
# an installer bundle with `packsetup bundle` (and the fleet tools' package
# of that bundle with `packsetup pkg`), and starts that installer in a
# sandbox: SETUP_ROOT and HOME point into demo/ (or DEMO_DIR), so the
# machine's own folders are never touched.
#
# With a display the installer stays open for use. Without one it runs under
# Xvfb and clicks through a whole installation as a person would (at the
# pages' button positions), saves a screenshot of every page in demo/shots/,
# and prints what was installed.
#
#   BUILD_DIR   build folder (default: build)
#   DEMO_DIR    sandbox folder (default: demo)
#   JOBS        parallel build jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh demo

build=$(realpath -m "${BUILD_DIR:-build}")
demo=$(realpath -m "${DEMO_DIR:-demo}")
jobs=${JOBS:-$(nproc)}
version=1.0

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target Setup_Tarvello tarvello-setup packsetup

# A fresh sandbox each time: only what this script makes is removed.
mkdir -p "$demo"
rm -rf "$demo/root" "$demo/home" "$demo/runtime" "$demo/produit" "$demo/shots" "$demo/Setup_Tarvello.app" \
       "$demo/Tarvello.pkg" "$demo/Tarvello.plist"
mkdir -p "$demo/root" "$demo/home/Desktop" "$demo/shots"

# --- the sample product -------------------------------------------------------
src="$demo/produit"
mkdir -p "$src/prog1/Contents/MacOS" "$src/prog1/Contents/Resources" \
         "$src/prog2/Contents/MacOS" "$src/aide/pages" \
         "$src/data/Projets" "$src/data/Reference"
cat > "$src/prog1/Contents/MacOS/Tarvello" <<'EOF'
#!/bin/sh
echo "Tarvello, version de démonstration"
EOF
cat > "$src/prog2/Contents/MacOS/Tarvhelp" <<'EOF'
#!/bin/sh
echo "Aide de Tarvello"
EOF
chmod +x "$src/prog1/Contents/MacOS/Tarvello" "$src/prog2/Contents/MacOS/Tarvhelp"
for app in prog1:Tarvello prog2:Tarvhelp; do
  cat > "$src/${app%%:*}/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>${app#*:}</string>
<key>CFBundleIdentifier</key><string>com.tarvello.${app#*:}</string>
<key>CFBundleShortVersionString</key><string>$version</string>
<key>CFBundleVersion</key><string>$version</string>
</dict></plist>
EOF
done
echo "Réglages par défaut" > "$src/prog1/Contents/Resources/défauts.txt"
echo "<html><body><h1>Aide de Tarvello</h1></body></html>" > "$src/aide/index.html"
echo "<html><body><h1>Premiers pas</h1></body></html>" > "$src/aide/pages/premiers pas.html"
echo "Projet d'exemple" > "$src/data/Projets/Exemple.prj"
echo "Modèle de référence" > "$src/data/Reference/Modèle.ref"
printf '<conf>\r\n<pres><disp>O</disp></pres>\r\n</conf>\r\n' > "$src/data/Tarvello.ini"

bundle="$demo/Setup_Tarvello.app"
"$build/packsetup" bundle --version "$version" --prog1 "$src/prog1" --prog2 "$src/prog2" \
  --aide "$src/aide" --data "$src/data" "$bundle"
exe="$bundle/Contents/MacOS/Setup_Tarvello"
# The package of the fleet tools (docs/fleet.md), with its Munki item.
"$build/packsetup" pkg "$bundle" "$demo/Tarvello.pkg" --munki "$demo/Tarvello.plist"
echo "Package:   $demo/Tarvello.pkg (Munki item $demo/Tarvello.plist)"

export SETUP_ROOT="$demo/root" HOME="$demo/home"
# Qt's runtime folder too, which it would otherwise make in /tmp.
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# The debug switch file: the installer keeps a journal of its run.
mkdir -p "$SETUP_ROOT/Users/Shared/Tarvello"
: > "$SETUP_ROOT/Users/Shared/Tarvello/inst.dbg"
echo "Installer: $bundle"
echo "Sandbox:   SETUP_ROOT=$SETUP_ROOT HOME=$HOME"

# The installers and Tarvellos running on this machine, one "PID PATH" a
# line: any of them makes the installer refuse to start.
other_installers() {
  # One look at every process's program, as the installer's own check does:
  # thousands of processes, a few milliseconds.
  { find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -printf '%h %l\n' 2>/dev/null || true; } |
    awk -v self="/proc/${app_pid:-none}" '$1 != self && $0 ~ /\/(Setup_)?Tarvello\.app\// {
      sub(/^\/proc\//, ""); print }'
}

# Waits up to a minute for a moment when no other installer or Tarvello
# runs (a test's installer lasts seconds); false when some still run, their
# processes in $others.
others=""
wait_others() {
  local said=""
  local until=$((SECONDS + 60))
  while [ $SECONDS -lt $until ]; do
    others=$(other_installers)
    [ -z "$others" ] && return 0
    if [ -z "$said" ]; then
      echo "Waiting for another installer to end:" >&2
      echo "$others" | sed 's/^/  process /' >&2
      said=yes
    fi
    sleep 0.05
  done
  return 1
}

refused() {
  {
    echo "Another installer or Tarvello runs on this machine, so the installer refuses to start:"
    echo "$others" | sed 's/^/  process /'
    echo "Close it (or end it: kill PID) and run scripts/demo.sh again."
  } >&2
  exit 1
}

if [ -n "${DISPLAY:-}" ]; then
  if ! xdpyinfo >/dev/null 2>&1; then
    echo "The display DISPLAY=$DISPLAY does not answer. Start the demo from a graphical desktop," \
         "or with DISPLAY unset to click through it on a virtual display." >&2
    exit 1
  fi
  wait_others || refused
  exec "$exe" "$@"
fi

# --- no display: a virtual one, and a whole installation clicked through ------
xvfb_pid=""
app_pid=""
scratch=$(mktemp -d)
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb chooses a free display number and writes it once it takes
# connections, as the tests' displays do: a number taken by any other
# server, whatever its files in /tmp, is never used.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$scratch/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null && break
  sleep 0.1
done
display=":$(head -n 1 "$scratch/display" 2>/dev/null)"
if [ "$display" = ":" ] || ! kill -0 "$xvfb_pid" 2>/dev/null || ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
  echo "No display: the virtual display (Xvfb) did not start. Its messages:" >&2
  sed 's/^/  /' "$scratch/xvfb.log" >&2
  echo "Check that xvfb is installed (scripts/deps.sh demo), or run the demo from a graphical desktop." >&2
  exit 1
fi
export DISPLAY="$display"

# The visible window of the installer titled $1 (other than window $2), within
# $3 tenths of a second (a minute by default).
wait_window() {
  local title=$1 other=${2:-} tries=${3:-600} id
  for _ in $(seq "$tries"); do
    kill -0 "$app_pid" 2>/dev/null || return 1
    for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
      if [ "$id" != "$other" ] && [ "$(xdotool getwindowname "$id")" = "$title" ]; then
        sleep 0.5   # let it finish painting
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

# A click at a point of window $1, in its own coordinates.
click() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}

# A click in the middle of a page button (84 × 22) whose top-left is given.
click_button() {
  click "$1" $(($2 + 42)) $(($3 + 11))
}

shot_count=0
shot() {
  shot_count=$((shot_count + 1))
  local file
  file="$demo/shots/$(printf '%02d' "$shot_count")-$2.png"
  import -display "$display" -window "$1" "$file"
  echo "Screenshot: $file"
}

# The installer refuses to start while another runs: another that started
# between the look and the start makes it try again.
welcome=""
for _ in $(seq 5); do
  wait_others || refused
  QT_QPA_PLATFORM=xcb "$exe" "$@" 2>"$scratch/installer.log" &
  app_pid=$!
  welcome=$(wait_window "Installation Tarvello V$version") && break
  kill -0 "$app_pid" 2>/dev/null && break
  wait "$app_pid" && status=0 || status=$?
  app_pid=""
  others=$(other_installers)
  [ -n "$others" ] || break
done
if [ -z "$welcome" ]; then
  if ! xdpyinfo >/dev/null 2>&1; then
    echo "No display: the virtual display $DISPLAY stopped answering before the welcome page showed." >&2
  elif [ -n "$app_pid" ]; then
    shot root sans-accueil >/dev/null 2>&1 || true
    echo "The installer runs (process $app_pid) but its welcome page did not appear on $DISPLAY" \
         "within a minute; the screen is in $demo/shots/. On a loaded machine, run the demo again." >&2
  elif [ -n "$others" ]; then
    refused
  else
    echo "The installer ended (exit status $status) without showing its welcome page." >&2
  fi
  if [ -s "$scratch/installer.log" ]; then
    echo "Its messages:" >&2
    sed 's/^/  /' "$scratch/installer.log" >&2
  fi
  exit 1
fi
shot "$welcome" accueil

click_button "$welcome" 336 336                       # Suivant >
directory=$(wait_window "Installation Tarvello $version") || { echo "No directory page." >&2; exit 1; }
shot "$directory" repertoires

click_button "$directory" 336 336                     # Suivant >
component=$(wait_window "Installation Tarvello $version" "$directory") || { echo "No component page." >&2; exit 1; }
click "$component" 298 191                             # the help's desktop link too
shot "$component" composants

click_button "$component" 336 336                     # Installer >
ini="$SETUP_ROOT/Users/Shared/Tarvello/Tarvello.ini"
for _ in $(seq 600); do
  [ -f "$ini" ] && break
  sleep 0.1
done
sleep 1
shot "$component" installation-terminee

# "Quitter" comes alive at the end of the run.
back=""
for _ in $(seq 20); do
  click_button "$component" 464 336                   # Quitter
  back=$(wait_window "Installation Tarvello V$version" "" 20) && break
done
[ -n "$back" ] || { echo "The welcome page did not come back." >&2; exit 1; }
shot "$back" retour-accueil
click_button "$back" 464 336                          # Quitter
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$app_pid" 2>/dev/null || true
app_pid=""

# --- what was installed ---------------------------------------------------------
echo
echo "Installed in $SETUP_ROOT/Applications:"
(cd "$SETUP_ROOT/Applications" && find . -type f | sort | sed 's|^\./|  |')
echo "Projects folder $SETUP_ROOT/Users/Shared/Tarvello:"
(cd "$SETUP_ROOT/Users/Shared/Tarvello" && find Projets Reference Tarvello.ini -type f | sort | sed 's|^|  |')
echo "  Tarvello.ini: $(tr -d '\r\n' < "$ini")"
echo "Desktop links in $HOME/Desktop:"
for l in "$HOME/Desktop"/*; do
  [ -L "$l" ] && echo "  $(basename "$l") -> $(readlink "$l")"
done
echo "Settings (packsetup settings):"
"$build/packsetup" settings | iconv -f LATIN1 -t UTF-8 | tr -d '\r' | sed 's|^|  |'
echo
echo "Journal:"
cat "$SETUP_ROOT/Users/Shared/Tarvello/Journaux/"*.jnl | iconv -f LATIN1 -t UTF-8 | tr -d '\r' | sed 's|^|  |'
