#!/usr/bin/env bash
# Performance of unpacking and packing parts, of the start-up and of the
# installation run, each against the standard tools measured in the same run,
# and of an update over the previous version against a fresh installation.
#
#   scripts/bench.sh [--quick] [--startup] [--runs N]
#
#   --quick     a 5 MB product of 300 files instead of 306 MB in 3,000
#   --startup   the start-up measures alone
#   --runs N    timed runs per measure, the median is shown (default 5)
#
#   BENCH_BUILD build folder (default: build-bench, configured in release mode)
#   BENCH_DIR   work folder for products, parts and copies (default: bench)
#   BENCH_VOLUME a folder on a volume without discard to judge the update rows
#               on, instead of the volume the benchmark makes (see below)
#
# The update rows are judged on an ext4 volume without online discard, as a
# Mac's volume behaves: run as root, the benchmark makes one in a file,
# loop-mounts it for those rows and removes it afterwards, and prints the
# same rows on the machine's own volume beside them. Without root or loop
# devices it says so and measures on the machine's volume alone.
#
# Prints for each measure the median wall time and the peak resident memory
# of its largest process, then the ratios against the goals. Times are of a
# warm page cache: one untimed run precedes each measure.
set -euo pipefail
cd "$(dirname "$0")/.."

# In a process namespace of its own where the machine allows it, so that
# installers running elsewhere are not counted by the start-up checks.
if [ -z "${BENCH_OWN_PIDS:-}" ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  export BENCH_OWN_PIDS=1
  exec unshare --pid --fork --mount-proc --kill-child "$0" "$@"
fi

mode=full
runs=5
only_startup=no
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --startup) only_startup=yes ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    *) echo "usage: scripts/bench.sh [--quick] [--startup] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
[ "$runs" -ge 1 ] 2>/dev/null || { echo "--runs needs a number of at least 1" >&2; exit 2; }

scripts/deps.sh

build=$(realpath -m "${BENCH_BUILD:-build-bench}")
work=$(realpath -m "${BENCH_DIR:-bench}")/$mode
if [ "$mode" = quick ]; then mb=5; files=300; else mb=306; files=3000; fi
seed=20261215

# ---- Build -----------------------------------------------------------------------
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSETUP_BENCH=ON "${launcher[@]}" >/dev/null
targets=(Setup_Tarvello macps macdefaults bench_barewindow)
[ "$only_startup" = yes ] || targets+=(packsetup tarvello-setup bench_installrun bench_unpackfloor)
if ! log=$(cmake --build "$build" -j2 --target "${targets[@]}" 2>&1); then
  echo "$log" >&2
  exit 1
fi
packsetup="$build/packsetup"
bare="$build/bench/bench_barewindow"
installrun="$build/bench/bench_installrun"
floor="$build/bench/bench_unpackfloor"

# ---- Product and parts -----------------------------------------------------------
mkdir -p "$work"
# Not needed for the start-up alone.
if [ "$only_startup" = no ]; then
  product="$work/product"
  stamp="$work/product.stamp"
  product2="$work/product2"      # the next version, for the update
  want="$mb $files $seed $(sha1sum scripts/gen_product.py | cut -c1-12) next-10 tenth all"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    rm -rf "$product" "$product2" "$stamp" "$work/extra" "$work/product-tenth" "$work/product-all"
    python3 scripts/gen_product.py "$product" --mb "$mb" --files "$files" --seed "$seed" >&2
    # The same product with ten files rewritten (same sizes, other bytes).
    cp -a "$product" "$product2"
    python3 - "$product2" "$seed" <<'PY'
import os, random, sys
root, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed + 2)
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
               if not os.path.islink(os.path.join(d, f)) and os.path.getsize(os.path.join(d, f)) > 0)
for path in rng.sample(files, 10):
    size = os.path.getsize(path)
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))
PY
    # Two more versions: one file in ten changed, and every file changed,
    # each by 64 bytes at a random place (the whole file when it is smaller).
    for variant in tenth all; do
      cp -a "$product" "$work/product-$variant"
      python3 - "$work/product-$variant" "$seed" "$variant" <<'PY'
import os, random, sys
root, seed, variant = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed + 3)
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
               if not os.path.islink(os.path.join(d, f)) and os.path.getsize(os.path.join(d, f)) > 0)
chosen = files if variant == "all" else rng.sample(files, len(files) // 10)
for path in chosen:
    with open(path, "r+b") as f:
        size = os.fstat(f.fileno()).st_size
        n = min(64, size)
        f.seek(rng.randrange(size - n + 1))
        f.write(rng.randbytes(n))
PY
    done
    # The three small parts the installation run unpacks beside the product.
    for p in Prog2 Aide Data; do
      python3 scripts/gen_product.py "$work/extra/$p" --mb 1 --files 40 --seed "$((seed + ${#p}))" >/dev/null
    done
    echo "$want" > "$stamp"
  fi
  part="$work/part.txt"            # packed by packsetup: what the installer carries
  "$packsetup" pack "$product" "$part" 2>/dev/null
  bundle="$work/bundle/Setup_Tarvello.app"
  mkdir -p "$bundle/Contents/InstData"
  ln -f "$part" "$bundle/Contents/InstData/Prog1.txt"
  for p in Prog2 Aide Data; do
    "$packsetup" pack "$work/extra/$p" "$bundle/Contents/InstData/$p.txt" 2>/dev/null
  done
  # The unattended installer runs from the bundle, with its property list.
  mkdir -p "$bundle/Contents/MacOS"
  cp "$build/Setup_Tarvello.app/Contents/MacOS/"* "$bundle/Contents/MacOS/"
  cp "$build/Setup_Tarvello.app/Contents/Info.plist" "$bundle/Contents/Info.plist"
  # another_bundle DIR PRODUCT: a bundle in DIR whose product part is packed
  # from PRODUCT, with the same three other parts and programs.
  another_bundle() {
    local b="$1/Setup_Tarvello.app" p
    rm -rf "$1"
    mkdir -p "$b/Contents/InstData" "$b/Contents/MacOS"
    "$packsetup" pack "$2" "$b/Contents/InstData/Prog1.txt" 2>/dev/null
    for p in Prog2 Aide Data; do
      ln -f "$bundle/Contents/InstData/$p.txt" "$b/Contents/InstData/$p.txt"
    done
    cp "$bundle/Contents/MacOS/"* "$b/Contents/MacOS/"
    cp "$bundle/Contents/Info.plist" "$b/Contents/Info.plist"
  }
  # The next version's bundle, and those where one file in ten and every
  # file changed.
  bundle2="$work/bundle2/Setup_Tarvello.app"
  another_bundle "$work/bundle2" "$product2"
  for variant in tenth all; do
    another_bundle "$work/bundle-$variant" "$work/product-$variant"
  done

  # packsetup as it was at 2fa5d26, before links were kept: the yardstick
  # of a fresh unpack, built once from the repository's history.
  base_commit=2fa5d26
  base_packsetup=""
  if git rev-parse -q --verify "$base_commit^{commit}" >/dev/null; then
    base_src="$work/base-$base_commit/src"
    base_build="$work/base-$base_commit/build"
    if [ ! -x "$base_build/packsetup" ]; then
      rm -rf "$base_src" && mkdir -p "$base_src"
      git archive "$base_commit" | tar -x -C "$base_src"
      cmake -S "$base_src" -B "$base_build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
      cmake --build "$base_build" -j2 --target packsetup >/dev/null 2>&1 || true
    fi
    [ -x "$base_build/packsetup" ] && base_packsetup="$base_build/packsetup"
  fi
  [ -n "$base_packsetup" ] || echo "packsetup at $base_commit could not be built: its row is left out" >&2
fi

# ---- Measuring -------------------------------------------------------------------
results="$work/results.txt"
: > "$results"
scratch="$work/scratch"
vol_img="$work/volume.img"
vol_dir="$work/volume"
vol_mounted=no
volume="-"          # what the update rows were judged on, for the report
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  drop_volume
}
# The loop device goes with the mount (autoclear), the file after it.
drop_volume() {
  if [ "$vol_mounted" = yes ]; then
    umount "$vol_dir" 2>/dev/null || umount -l "$vol_dir" 2>/dev/null || true
    vol_mounted=no
  elif [ -n "${BENCH_VOLUME:-}" ] && [ "$vol_dir" != "$work/volume" ]; then
    rm -rf "$vol_dir"   # the sandbox made below BENCH_VOLUME
    vol_dir="$work/volume"
  fi
  rm -f "$vol_img"
  [ -d "$vol_dir" ] && rmdir "$vol_dir" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# make_volume: an ext4 file system of 3 GB in a file, loop-mounted on
# $vol_dir without discard, or the folder BENCH_VOLUME names; false, having
# said why, when neither can be had.
make_volume() {
  local why=""
  if [ -n "${BENCH_VOLUME:-}" ]; then
    if [ ! -d "$BENCH_VOLUME" ] || [ ! -w "$BENCH_VOLUME" ]; then
      why="BENCH_VOLUME is not a folder that can be written"
    elif findmnt -no OPTIONS -T "$BENCH_VOLUME" | tr ',' '\n' | grep -qx discard; then
      why="BENCH_VOLUME is on a volume mounted with discard"
    else
      vol_dir=$(mktemp -d "$BENCH_VOLUME/bench.XXXXXX")
      return 0
    fi
  elif [ "$(id -u)" -ne 0 ]; then
    why="not run as root"
  elif ! command -v mkfs.ext4 >/dev/null || ! command -v losetup >/dev/null; then
    why="no mkfs.ext4 or losetup"
  else
    drop_volume
    mkdir -p "$vol_dir"
    if truncate -s 3G "$vol_img" && mkfs.ext4 -q -F -E nodiscard "$vol_img" 2>/dev/null \
        && mount -o loop,nodiscard "$vol_img" "$vol_dir" 2>/dev/null; then
      vol_mounted=yes
      return 0
    fi
    why="no loop device could be mounted"
    drop_volume
  fi
  echo "The update rows are measured on this machine's volume alone ($why)." >&2
  return 1
}
rm -rf "$scratch"
mkdir -p "$scratch" "$scratch/xdg"
chmod 700 "$scratch/xdg"
export XDG_RUNTIME_DIR="$scratch/xdg"

# measure KEY PREP CMD: runs PREP (untimed) then CMD, once to warm up and
# then $runs times; records the wall times (ms) and peak memory (KiB).
# timed CMD: runs CMD once; its wall time (us) goes to last_us and its peak
# memory (KiB) to last_kib.
timed() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$scratch/mem" bash -c "$1" || { echo "failed: $1" >&2; exit 1; }
  t1=$(date +%s%N)
  last_us=$(( (t1 - t0) / 1000 ))
  last_kib=$(tail -1 "$scratch/mem")
}

measure() {
  local key=$1 prep=$2 cmd=$3 i times=() mems=()
  for ((i = 0; i <= runs; i++)); do
    bash -c "$prep"
    timed "$cmd"
    [ "$i" -eq 0 ] && continue
    times+=("$last_us")
    mems+=("$last_kib")
  done
  echo "$key ${times[*]} | ${mems[*]}" >> "$results"
  echo "  $key done" >&2
}

# record KEY MS MEM: a measure that times itself.
record() { echo "$1 $2 | $3" >> "$results"; }

# paired KEY_A PREP_A CMD_A KEY_B PREP_B CMD_B: the two measures in turns,
# one untimed round first, so that both meet the same machine.
paired() {
  local i ta=() tb=() ma=() mb=()
  for ((i = 0; i <= runs; i++)); do
    bash -c "$2"
    timed "$3"
    [ "$i" -gt 0 ] && { ta+=("$last_us"); ma+=("$last_kib"); }
    bash -c "$5"
    timed "$6"
    [ "$i" -gt 0 ] && { tb+=("$last_us"); mb+=("$last_kib"); }
  done
  echo "$1 ${ta[*]} | ${ma[*]}" >> "$results"
  echo "$4 ${tb[*]} | ${mb[*]}" >> "$results"
  echo "  $1, $4 done" >&2
}

# cpu_paired KEY_A PREP_A CMD_A KEY_B CMD_B: the processor time (user and
# system, microseconds, of CMD and all it started) of the two commands in
# turns, one untimed round first.
cpu_us() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(["bash", "-c", sys.argv[1]], check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(round((r.ru_utime + r.ru_stime) * 1e6))' "$1" || { echo "failed: $1" >&2; exit 1; }
}
cpu_paired() {
  local i ta=() tb=() t
  for ((i = 0; i <= runs; i++)); do
    bash -c "$2"
    t=$(cpu_us "$3")
    [ "$i" -gt 0 ] && ta+=("$t")
    t=$(cpu_us "$5")
    [ "$i" -gt 0 ] && tb+=("$t")
  done
  echo "$1 ${ta[*]} | 0" >> "$results"
  echo "$4 ${tb[*]} | 0" >> "$results"
  echo "  $1, $4 done" >&2
}

# update_rows SUFFIX SANDBOX ROUNDS: updates where one file in ten, then
# every file, changed, each in turns with a fresh installation of the same
# version, installed into SANDBOX (the bundles stay where they are).
update_rows() {
  local suffix=$1 sb=$2 saved=$runs variant b
  local prep="rm -rf '$sb'; mkdir -p '$sb/root' '$sb/home'"
  local env="env -u DISPLAY -u QT_QPA_PLATFORM SETUP_ROOT='$sb/root' HOME='$sb/home'"
  local args="install --components program,product-link,help-link,projects > /dev/null 2>&1"
  runs=$3
  for variant in tenth all; do
    b="$work/bundle-$variant/Setup_Tarvello.app/Contents/MacOS/tarvello-setup"
    paired "fresh_$variant$suffix" "$prep" "$env '$b' $args" \
      "update_$variant$suffix" "$prep; $env '$bundle/Contents/MacOS/tarvello-setup' $args" "$env '$b' $args"
  done
  runs=$saved
}

zip_size=0
ps_size=0
readable=-
if [ "$only_startup" = no ]; then
  export part scratch packsetup product
  src="$scratch/src"
  dest="$scratch/dest"
  export src dest

  echo "Unpacking and copying ($mode product, $runs runs each)..." >&2
  measure std_unpack "rm -rf '$dest'; mkdir -p '$dest'" \
    "xxd -r -p '$part' > '$scratch/a.zip' && unzip -o -q '$scratch/a.zip' -d '$dest' && rm '$scratch/a.zip'"
  # The unpack and a copy of the tree it made, in turns: both meet the same
  # machine, whose disk and load change from one minute to the next.
  paired ps_unpack "rm -rf '$dest'; mkdir -p '$dest'" "'$packsetup' unpack '$part' '$dest' 2>/dev/null" \
    cp_r "rm -rf '$scratch/copy'" "cp -r '$dest' '$scratch/copy'"
  rm -rf "$scratch/copy"
  # The unpack's processor time against the compute floor: the same text
  # decoded, inflated and checked on one thread, nothing written.
  cpu_paired ps_unpack_cpu "rm -rf '$dest'; mkdir -p '$dest'" "'$packsetup' unpack '$part' '$dest' 2>/dev/null" \
    unpack_floor "'$floor' '$part' > /dev/null"
  measure ps_unpack_over "true" "'$packsetup' unpack '$part' '$dest' 2>/dev/null"
  xxd -r -p "$part" > "$scratch/over.zip"
  measure unzip_over "true" "unzip -o -q '$scratch/over.zip' -d '$dest'"
  rm -f "$scratch/over.zip"
  if [ -n "$base_packsetup" ]; then
    # That packsetup refused links: the product without them, for both.
    rm -rf "$scratch/nolinks"
    cp -a "$product" "$scratch/nolinks"
    find "$scratch/nolinks" -type l -delete
    "$packsetup" pack "$scratch/nolinks" "$scratch/nolinks.txt" 2>/dev/null
    rm -rf "$scratch/nolinks"
    paired base_unpack "rm -rf '$scratch/bd'; mkdir -p '$scratch/bd'" "'$base_packsetup' unpack '$scratch/nolinks.txt' '$scratch/bd' 2>/dev/null" \
      ps_unpack_paired "rm -rf '$scratch/bd'; mkdir -p '$scratch/bd'" "'$packsetup' unpack '$scratch/nolinks.txt' '$scratch/bd' 2>/dev/null"
    rm -rf "$scratch/bd" "$scratch/nolinks.txt"
  fi

  echo "Packing..." >&2
  measure std_pack "rm -f '$scratch/std.zip' '$scratch/std.txt'" \
    "cd '$product' && zip -r -y -q -6 '$scratch/std.zip' . && xxd -p -u -c0 '$scratch/std.zip' | tr -d '\n' > '$scratch/std.txt'"
  zip_size=$(stat -c %s "$scratch/std.zip")
  rm -f "$scratch/std.zip" "$scratch/std.txt"
  measure ps_pack "rm -f '$scratch/ps.txt'" "'$packsetup' pack '$product' '$scratch/ps.txt' 2>/dev/null"
  ps_size=$(( $(stat -c %s "$scratch/ps.txt") / 2 ))
  rm -f "$scratch/ps.txt"

  # The part packsetup made reads back whole with Info-ZIP's unzip and with
  # bsdtar, and packsetup's own unpack gives back the same tree, links as links.
  readable=yes
  xxd -r -p "$part" > "$scratch/check.zip"
  for tool in unzip bsdtar packsetup; do
    rm -rf "$scratch/check"; mkdir -p "$scratch/check"
    case $tool in
      unzip) unzip -q "$scratch/check.zip" -d "$scratch/check" ;;
      bsdtar) bsdtar -xf "$scratch/check.zip" -C "$scratch/check" ;;
      packsetup) "$packsetup" unpack "$part" "$scratch/check" 2>/dev/null ;;
    esac || { readable="no ($tool failed)"; continue; }
    diff -r -q --no-dereference "$product" "$scratch/check" >/dev/null || readable="no ($tool: different tree)"
  done
  rm -rf "$scratch/check" "$scratch/check.zip" "$dest"

  echo "Installation run..." >&2
  measure install_run "rm -rf '$scratch/sb'; mkdir -p '$scratch/sb/root' '$scratch/sb/home'" \
    "SETUP_ROOT='$scratch/sb/root' HOME='$scratch/sb/home' QT_QPA_PLATFORM=offscreen '$installrun' '$bundle' > '$scratch/run.ms'"
  # The run's own clock, from the click to its end, without the program's
  # start and exit; in turns with the same run called with nobody watching
  # its progress, which the page's progress display must not slow down.
  run_ms=()
  bare_ms=()
  for ((i = 0; i < runs; i++)); do
    for watched in page bare; do
      rm -rf "$scratch/sb"; mkdir -p "$scratch/sb/root" "$scratch/sb/home"
      opt=()
      [ "$watched" = bare ] && opt=(--no-progress)
      SETUP_ROOT="$scratch/sb/root" HOME="$scratch/sb/home" QT_QPA_PLATFORM=offscreen \
        "$installrun" "$bundle" "${opt[@]}" > "$scratch/run.ms"
      if [ "$watched" = page ]; then
        run_ms+=($(( $(cat "$scratch/run.ms") * 1000 )))
      else
        bare_ms+=($(( $(cat "$scratch/run.ms") * 1000 )))
      fi
    done
  done
  record install_run_inner "${run_ms[*]}" "0"
  record install_run_bare "${bare_ms[*]}" "0"
  # The same run over an installation of the previous version, made untimed
  # before each one.
  fresh_sb="rm -rf '$scratch/sb'; mkdir -p '$scratch/sb/root' '$scratch/sb/home'"
  installrun_in="SETUP_ROOT='$scratch/sb/root' HOME='$scratch/sb/home' QT_QPA_PLATFORM=offscreen '$installrun'"
  run_ms=()
  for ((i = 0; i <= runs; i++)); do
    bash -c "$fresh_sb; $installrun_in '$bundle' > /dev/null"
    bash -c "$installrun_in '$bundle2' > '$scratch/run.ms'"
    [ "$i" -eq 0 ] && continue
    run_ms+=($(( $(cat "$scratch/run.ms") * 1000 )))
  done
  record update_run_inner "${run_ms[*]}" "0"
  parts="$bundle/Contents/InstData"
  measure ps_unpack_parts "rm -rf '$scratch/pp'; mkdir -p '$scratch/pp/1' '$scratch/pp/2' '$scratch/pp/3' '$scratch/pp/4'" \
    "for p in Prog1:1 Prog2:2 Aide:3 Data:4; do '$packsetup' unpack '$parts/'\${p%:*}.txt '$scratch/pp/'\${p#*:} 2>/dev/null || exit 1; done"
  echo "Unattended installation..." >&2
  measure unattended_run "rm -rf '$scratch/sb'; mkdir -p '$scratch/sb/root' '$scratch/sb/home'" \
    "env -u DISPLAY -u QT_QPA_PLATFORM SETUP_ROOT='$scratch/sb/root' HOME='$scratch/sb/home' '$bundle/Contents/MacOS/tarvello-setup' install --components program,product-link,help-link,projects > /dev/null 2>&1"
  # verify reads back what the last run installed, against the three parts it
  # checks; those parts' fresh unpack is its yardstick.
  echo "Verification..." >&2
  measure verify_run "true" \
    "env -u DISPLAY -u QT_QPA_PLATFORM SETUP_ROOT='$scratch/sb/root' HOME='$scratch/sb/home' '$bundle/Contents/MacOS/tarvello-setup' verify > /dev/null 2>&1"
  measure ps_unpack_checked "rm -rf '$scratch/pp'; mkdir -p '$scratch/pp/1' '$scratch/pp/2' '$scratch/pp/3'" \
    "for p in Prog1:1 Prog2:2 Aide:3; do '$packsetup' unpack '$parts/'\${p%:*}.txt '$scratch/pp/'\${p#*:} 2>/dev/null || exit 1; done"
  unattended="env -u DISPLAY -u QT_QPA_PLATFORM SETUP_ROOT='$scratch/sb/root' HOME='$scratch/sb/home'"
  measure unattended_update \
    "$fresh_sb; $unattended '$bundle/Contents/MacOS/tarvello-setup' install --components program,product-link,help-link,projects > /dev/null 2>&1" \
    "$unattended '$bundle2/Contents/MacOS/tarvello-setup' install --components program,product-link,help-link,projects > /dev/null 2>&1"
  # The update rows on this machine's volume, then on a volume without
  # discard, where they are judged (at least 7 rounds there).
  update_rows "" "$scratch/sb" "$runs"
  rm -rf "$scratch/sb" "$scratch/pp"
  if make_volume; then
    echo "Updates on a volume without discard ($vol_dir)..." >&2
    volume="loop"
    update_rows _loop "$vol_dir/sb" "$(( runs > 7 ? runs : 7 ))"
    drop_volume
  else
    volume="machine"
  fi
fi

# ---- Start-up under a virtual display ----------------------------------------------
echo "Start-up..." >&2
# Xvfb picks a free display itself and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"
mkdir -p "$scratch/sb/root" "$scratch/sb/home"

# The installer counts the installers and products running on the whole
# machine, and refuses to start beside one: on a machine shared with test
# runs it would be a refusal's dialog that gets timed. Each program runs
# alone in a process namespace of its own when the system allows it, and
# the installer from a copy of its bundle under another name, so that
# nobody else counts it either.
isolate=()
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  isolate=(unshare --pid --fork --mount-proc --kill-child)
fi
mkdir -p "$scratch/copy"
cp -a "$build/Setup_Tarvello.app" "$scratch/copy/BenchSetup.app"
installer_copy="$scratch/copy/BenchSetup.app/Contents/MacOS/Setup_Tarvello"

# paint_once KEY CMD...: one launch, from just before it to the first paint
# that the program itself reports (SETUP_PAINT_CLOCK, forms/PaintClock.h);
# appends the time in microseconds to times_KEY and the peak memory (KiB,
# from /proc then) to mems_KEY. Nothing polls the display meanwhile: the
# script blocks on a pipe, so that it takes no processor from the program.
mkfifo "$scratch/paint"
exec {paint_fd}<>"$scratch/paint"
paint_once() {
  local key=$1 t0 line stamp="" mem prog
  shift
  t0=${EPOCHREALTIME/./}
  SETUP_PAINT_CLOCK=1 SETUP_ROOT="$scratch/sb/root" HOME="$scratch/sb/home" QT_QPA_PLATFORM=xcb \
    "${isolate[@]}" "$@" 2>"$scratch/paint" &
  app_pid=$!
  while IFS= read -r -t 30 -u "$paint_fd" line; do
    case $line in
      "first-paint "*) stamp=${line#first-paint }; break ;;
    esac
  done
  # The program itself, under unshare when isolated: the first process of
  # a namespace ignores a plain kill.
  prog=$app_pid
  [ ${#isolate[@]} -eq 0 ] || prog=$(cat "/proc/$app_pid/task/$app_pid/children" 2>/dev/null || echo "$app_pid")
  mem=$(awk '/VmHWM/ {print $2}' "/proc/${prog%% *}/status" 2>/dev/null || echo 0)
  kill -KILL $prog "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  [ -n "$stamp" ] || { echo "failed: no first paint from $1" >&2; exit 1; }
  eval "times_$key+=($(( stamp / 1000 - t0 )))"
  eval "mems_$key+=(${mem:-0})"
}
# The two programs in turns, the first of each pair alternating, so that a
# change of the machine's load falls on both alike; one untimed pair first.
for ((i = 0; i <= runs; i++)); do
  if ((i % 2)); then
    paint_once setup "$installer_copy"
    paint_once bare "$bare"
  else
    paint_once bare "$bare"
    paint_once setup "$installer_copy"
  fi
  if [ "$i" -eq 0 ]; then
    times_bare=() mems_bare=() times_setup=() mems_setup=()
  fi
done
exec {paint_fd}<&-
echo "bare_start ${times_bare[*]} | ${mems_bare[*]}" >> "$results"
echo "setup_start ${times_setup[*]} | ${mems_setup[*]}" >> "$results"
echo "  first paints done" >&2
rm -rf "$scratch"

# ---- Report --------------------------------------------------------------------------
[ "$only_startup" = no ] || mode=start-up
machine_discard=no
findmnt -no OPTIONS -T "$work" 2>/dev/null | tr ',' '\n' | grep -qx discard && machine_discard=yes
python3 - "$results" "$mode" "$runs" "$zip_size" "$ps_size" "$readable" "$volume" "$machine_discard" <<'EOF'
import os, statistics, sys

path, mode, runs, zip_size, ps_size, readable, volume, machine_discard = sys.argv[1:9]
zip_size, ps_size = int(zip_size), int(ps_size)
rows = {}
for line in open(path):
    key, rest = line.split(" ", 1)
    times, mems = rest.split("|")
    t = [int(x) / 1e6 for x in times.split()]
    m = [int(x) / 1024 for x in mems.split()]
    rows[key] = (statistics.median(t), min(t), max(t), max(m))

labels = [
    ("std_unpack", "standard unpack: xxd -r -p | unzip -o"),
    ("ps_unpack", "packsetup unpack, fresh folder (in turns)"),
    ("base_unpack", "packsetup at 2fa5d26, no links, fresh (in turns)"),
    ("ps_unpack_paired", "packsetup unpack, no links, fresh (in turns)"),
    ("unzip_over", "unzip -o over an installation"),
    ("ps_unpack_over", "packsetup unpack over an installation"),
    ("cp_r", "cp -r of the unpacked tree (in turns)"),
    ("ps_unpack_cpu", "packsetup unpack, processor s (in turns)"),
    ("unpack_floor", "compute floor, processor s (in turns)"),
    ("std_pack", "standard pack: zip -r -y -6 | xxd -p -u"),
    ("ps_pack", "packsetup pack"),
    ("install_run", "installation run, whole program"),
    ("install_run_inner", "installation run, click to end"),
    ("install_run_bare", "the same run, no progress display (in turns)"),
    ("update_run_inner", "update run, click to end"),
    ("ps_unpack_parts", "packsetup unpack of the same 4 parts"),
    ("unattended_run", "tarvello-setup install, whole program"),
    ("verify_run", "tarvello-setup verify of that installation"),
    ("ps_unpack_checked", "packsetup unpack of the 3 parts it checks"),
    ("unattended_update", "tarvello-setup install, update"),
    ("fresh_tenth", "tarvello-setup, fresh: 1 file in 10 changed"),
    ("update_tenth", "tarvello-setup, update: 1 file in 10 changed"),
    ("fresh_all", "tarvello-setup, fresh: every file changed"),
    ("update_all", "tarvello-setup, update: every file changed"),
    ("fresh_tenth_loop", "no discard: fresh, 1 file in 10 changed"),
    ("update_tenth_loop", "no discard: update, 1 file in 10 changed"),
    ("fresh_all_loop", "no discard: fresh, every file changed"),
    ("update_all_loop", "no discard: update, every file changed"),
    ("bare_start", "bare Qt window, launch to first paint"),
    ("setup_start", "installer, launch to first paint"),
]
if mode == "start-up":
    print(f"Start-up alone (median of {runs} runs, warm cache)")
else:
    print(f"Performance ({mode} product, median of {runs} runs, warm cache)")
# Timings mean little on a busy machine: say how busy it was.
print("load average over 1, 5 and 15 minutes: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
print(f"{'measure':<42} {'median s':>9} {'min s':>7} {'max s':>7} {'peak MiB':>9}")
for key, label in labels:
    if key not in rows:
        continue
    med, lo, hi, mem = rows[key]
    mem_text = f"{mem:9.1f}" if mem > 0 else f"{'-':>9}"
    print(f"{label:<42} {med:9.3f} {lo:7.3f} {hi:7.3f} {mem_text}")
if zip_size:
    print(f"archive: zip -6 {zip_size / 1e6:.2f} MB, packsetup {ps_size / 1e6:.2f} MB "
          f"({100 * (ps_size / zip_size - 1):+.2f} %)")
print()

med = lambda k: rows[k][0]
peak = lambda k: rows[k][3]
goals = [
    ("unpack: standard pipeline / packsetup", lambda: med("std_unpack") / med("ps_unpack"), ">=", 10),
    ("unpack: packsetup / cp -r", lambda: med("ps_unpack") / med("cp_r"), "<=", 1.1),
    ("over an installation: unzip -o / packsetup",
     lambda: med("unzip_over") / med("ps_unpack_over"), ">=", 5),
    ("peak memory of unpack, MiB", lambda: max(peak("ps_unpack"), peak("ps_unpack_over")), "<=", 64),
    ("peak memory of tarvello-setup install, MiB",
     lambda: max(peak(k) for k in ("unattended_run", "unattended_update", "update_tenth", "update_all")),
     "<=", 64),
    ("peak memory of pack, MiB", lambda: peak("ps_pack"), "<=", 160),
    ("pack: standard pipeline / packsetup", lambda: med("std_pack") / med("ps_pack"), ">=", 3),
    ("pack: archive size / zip -6", lambda: ps_size / zip_size, "<=", 1.02),
    ("windowed installer's first paint / bare Qt window's",
     lambda: med("setup_start") / med("bare_start"), "<=", 1.25),
    ("installation run / packsetup unpack of its parts",
     lambda: med("install_run_inner") / med("ps_unpack_parts"), "<=", 1.2),
    ("unattended installation / packsetup unpack of its parts",
     lambda: med("unattended_run") / med("ps_unpack_parts"), "<=", 1.05),
    ("verify / fresh unpack of the parts it checks",
     lambda: med("verify_run") / med("ps_unpack_checked"), "<=", 0.5),
    ("progress display: installation run / the same run unwatched",
     lambda: med("install_run_inner") / med("install_run_bare"), "<=", 1.05),
    ("update / fresh installation, installation run",
     lambda: med("update_run_inner") / med("install_run_inner"), "<=", 1.1),
    ("update / fresh installation, tarvello-setup",
     lambda: med("unattended_update") / med("unattended_run"), "<=", 1.1),
    ("update, 1 file in 10 changed / fresh, no discard",
     lambda: med("update_tenth_loop") / med("fresh_tenth_loop"), "<=", 0.6),
    ("update, 1 file in 10 changed / fresh installation",
     lambda: med("update_tenth") / med("fresh_tenth"), "<=", 0.6),
    ("update, every file changed / fresh, no discard",
     lambda: med("update_all_loop") / med("fresh_all_loop"), "<=", 1.1),
    ("update, every file changed / fresh installation",
     lambda: med("update_all") / med("fresh_all"), "<=", 1.1),
    ("unpack processor time / compute floor",
     lambda: med("ps_unpack_cpu") / med("unpack_floor"), "<=", 1.5),
    ("fresh unpack / packsetup at 2fa5d26, in turns",
     lambda: med("ps_unpack_paired") / med("base_unpack"), "<=", 1.0),
]
if mode == "quick":
    print("(the goals are set for the full product: on 5 MB, starting the programs outweighs the work)")
if volume == "loop":
    print("(update rows judged on a volume without discard; the same rows on this "
          f"machine's volume, mounted {'with' if machine_discard == 'yes' else 'without'} discard, beside them)")
elif volume == "machine":
    print("(no volume without discard could be made: update rows judged on this machine's volume)")
# The same update rows on this machine's volume are shown beside the judged
# ones, not judged themselves.
beside = {"update, 1 file in 10 changed / fresh installation",
          "update, every file changed / fresh installation"} if volume == "loop" else set()
print(f"{'goal':<52} {'figure':>8} {'target':>9}  result")
for name, figure, op, target in goals:
    try:
        value = figure()
    except (KeyError, ZeroDivisionError):
        continue   # not measured in this run
    ok = value >= target if op == ">=" else value <= target
    result = "beside, not judged" if name in beside else "met" if ok else "NOT MET"
    print(f"{name:<52} {value:8.2f} {op + ' ' + str(target):>9}  {result}")
if readable != "-":
    print(f"{'pack: part read back by unzip, bsdtar and packsetup':<52} {readable:>8} {'yes':>9}  "
          f"{'met' if readable == 'yes' else 'NOT MET'}")
EOF
