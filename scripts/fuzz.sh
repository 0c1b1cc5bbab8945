#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one for
# SECONDS seconds (default 60), one after the other, at the lowest priority.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: paths tags hexa store unpack
# New inputs go to build-fuzz/corpus/<target>/ (the starting inputs in fuzz/corpus/ are
# read, never written). A broken rule or a sanitizer report stops the target
# and leaves its input in build-fuzz/crashes/<target>/; the script then exits
# non-zero. Each target's log, with libFuzzer's final figures, is
# build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(paths tags hexa store unpack)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_FUZZ=ON -DSETUP_TESTS=OFF >/dev/null
cmake --build build-fuzz -j 2 --target "${targets[@]/#/fuzz_}"

# The targets write their scratch files below TMPDIR: a memory file system
# keeps the store's and the unpacker's flushes to disk cheap.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t" build-fuzz/logs
  echo "== $t: ${seconds}s" >&2
  if nice -n 19 "build-fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
       -timeout=30 -rss_limit_mb=4096 -artifact_prefix="build-fuzz/crashes/$t/" \
       "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"build-fuzz/logs/$t.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "build-fuzz/logs/$t.log" >&2 || true
  else
    echo "$t: FAILED, see build-fuzz/logs/$t.log and build-fuzz/crashes/$t/" >&2
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
echo "All fuzz targets ran clean." >&2
