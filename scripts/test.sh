#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: as built, and
# under AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on
# any failure; prints the time of each stage at the end.
#
# Each test runs in a process namespace of its own where the machine allows
# it (tests/CMakeLists.txt), so installers running elsewhere are not counted
# by the start-up checks. With CI=true, a skipped test case fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

times=()
stage_start=$SECONDS
stage_done() {
  times+=("$(printf '%-12s %4d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
report() {
  printf '%s\n' "${times[@]}" "$(printf '%-12s %4d s' total "$SECONDS")"
}
trap report EXIT

scripts/deps.sh
stage_done deps

jobs=$(nproc)
# A cold cache only costs time, and CI starts from nothing.
launcher=()
if [ "${CI:-}" != true ] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Most of a test's time is spent waiting for another process or for a
# window, so more tests run at once than there are cores.
run_tests() {
  # Unit tests draw offscreen; the end-to-end tests need a real X display.
  # -noreset: an X server resets when its last client leaves and refuses
  # connections meanwhile, which fails whichever window test starts then.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$1" --output-on-failure -j $((jobs * 2))
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage_done build

# The tests wait for processes and windows more than they compute, so the
# sanitizer build runs meanwhile; the tests' report is shown when they end.
(
  start=$SECONDS
  rc=0
  run_tests build || rc=$?
  echo $((SECONDS - start)) >build/tests.seconds
  exit $rc
) >build/tests.log 2>&1 &
tests_pid=$!

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Any report fails the test that made it: errors stop the program, leaks are
# reported when it ends. lsan.supp silences only leaks that lie wholly inside
# Qt or system libraries.
asan_ok=true
build build-asan -DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=ON || asan_ok=false
stage_done "asan build"
tests_ok=true
wait "$tests_pid" || tests_ok=false
cat build/tests.log
times+=("$(printf '%-12s %4d s  (beside the asan build)' tests "$(cat build/tests.seconds)")")
stage_start=$SECONDS
$tests_ok && $asan_ok || exit 1

(
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  run_tests build-asan
)
stage_done "asan tests"
echo "All tests passed."
