#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)

# The start-up checks count installers and products across the whole machine.
# The suite runs in a process namespace of its own, so that installers running
# elsewhere on the machine (a demo, another checkout's tests) are not counted.
isolate=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  isolate=(unshare --pid --fork --mount-proc)
else
  echo "warning: no process namespace here; installers running elsewhere will fail the start-up tests" >&2
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# run_suite DIR [CMAKE_ARGS...] [-- CTEST_ARGS...]
run_suite() {
  local dir=$1; shift
  local cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # Unit tests draw offscreen; the end-to-end tests need a real X display.
  # -noreset: an X server resets when its last client leaves and refuses
  # connections meanwhile, which fails whichever window test starts then.
  "${isolate[@]}" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Any report fails the test that made it: errors stop the program, leaks are
# reported when it ends. lsan.supp silences only leaks that lie wholly inside
# Qt or system libraries.
(
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=ON
)
echo "All tests passed."
