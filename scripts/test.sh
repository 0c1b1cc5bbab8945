#!/usr/bin/env bash
# Installs what is missing, builds, compiles the sources for macOS
# (scripts/check-macos.sh), and runs every test twice: as built, and under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on
# any failure; prints the time of each stage at the end.
#
# Each test runs in a process namespace of its own where the machine allows
# it (tests/CMakeLists.txt), so installers running elsewhere are not counted
# by the start-up checks; elsewhere the tests that start installers take
# turns, across both builds' runs. With CI=true, a skipped test case fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# A cold cache only costs time, and CI starts from nothing.
launcher=()
if [ "${CI:-}" != true ] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# stage NAME COMMAND...: runs the command and notes its wall time and the
# processor time of the programs it ran (what counts on a shared machine).
times_dir=$(mktemp -d)
stage() {
  local name=$1; shift
  local start=$SECONDS
  # In a subshell, `times` counts only what this stage ran.
  (
    rc=0
    "$@" || rc=$?
    local raw=$times_dir/raw.$BASHPID
    times >"$raw"   # not in a pipe, whose own subshell would count nothing
    tail -1 "$raw" | awk -v name="$name" -v wall=$((SECONDS - start)) '{
      gsub(/[ms]/, " "); split($0, t, " ")
      printf "%-12s %4d s wall %5.0f s cpu\n", name, wall, t[1] * 60 + t[2] + t[3] * 60 + t[4] }' \
      >"$times_dir/$(date +%s%N)"
    rm -f "$raw"
    exit $rc
  )
}
report() {
  cat "$times_dir"/* 2>/dev/null || true
  printf '%-12s %4d s wall\n' total "$SECONDS"
  rm -rf "$times_dir"
}
trap report EXIT

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Most of a test's time is spent waiting for another process or for a
# window, so more tests run at once than there are cores.
# Unit tests draw offscreen; each end-to-end test starts an X server of its
# own (tests/support/own-display.sh).
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j $((jobs * 2))
}

asan_tests() {
  # Any report fails the test that made it: errors stop the program, leaks
  # are reported when it ends. lsan.supp silences only leaks that lie wholly
  # inside Qt or system libraries.
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  # The cases that run again as an ordinary user read the suppressions too:
  # a copy where any account can, whatever the rights on the checkout.
  local supp
  supp=$(mktemp /tmp/lsan.XXXXXX)
  cp scripts/lsan.supp "$supp"
  chmod 644 "$supp"
  export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
  local rc=0
  run_tests build-asan || rc=$?
  rm -f "$supp"
  return $rc
}

stage deps scripts/deps.sh
# Line tables and function names are all that a backtrace, a profile or a
# sanitizer's report reads: full debug information would cost a fifth more
# of every compile.
stage build build build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

# Where the tests cannot have process namespaces of their own, said once
# before they start (tests/CMakeLists.txt).
isolation=$(cat build/tests/isolation.txt 2>/dev/null || true)
[ -z "$isolation" ] || echo "Tests: $isolation" >&2

# Clang builds the sanitizer run in less than half GCC's time, and checks the
# code with the compiler of macOS besides.
asan_compiler=()
if command -v clang++ >/dev/null; then
  asan_compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# The tests wait for processes and windows more than they compute, so the
# sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer) runs
# meanwhile, and its tests start as soon as it is done, whether or not the
# first run is over. The macOS compile (every source, its Apple-only code
# included, for both Macs) follows the first run, when the cores have room.
# Each run's report is shown once everything is done.
(
  rc=0
  stage tests run_tests build >build/tests.log 2>&1 || rc=1
  # Compiles only: at the lowest priority it takes what the sanitizer run,
  # the longest stage, leaves idle.
  stage macos nice -n 19 scripts/check-macos.sh >build/macos.log 2>&1 || rc=1
  exit $rc
) &
first_pid=$!
asan_ok=true
stage "asan build" build build-asan -DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=ON "${asan_compiler[@]}" \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 || asan_ok=false
if $asan_ok; then
  stage "asan tests" asan_tests >build-asan/tests.log 2>&1 || asan_ok=false
fi
first_ok=true
wait "$first_pid" || first_ok=false
cat build/tests.log build/macos.log 2>/dev/null || true
[ -f build-asan/tests.log ] && cat build-asan/tests.log
$first_ok && $asan_ok || exit 1
echo "All tests passed."
