#!/usr/bin/env bash
# The test command: installs what is needed, builds Linux (plain, ASan+UBSan,
# TSan) and Windows (MinGW-w64), and runs every test (Windows under Wine).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/install-deps.sh || exit 1

# LINTRA_JOBS limits the parallel build and test jobs on a shared machine.
jobs=${LINTRA_JOBS:-$(nproc)}
failed=()
run() {  # run PRESET [ctest args...]
  local preset=$1; shift
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >"build/$preset.log" 2>&1 ||
     ! cmake --build --preset "$preset" -j "$jobs" >>"build/$preset.log" 2>&1; then
    tail -50 "build/$preset.log"
    failed+=("$preset (build)")
    return
  fi
  echo "=== $preset: test"
  if ! ctest --preset "$preset" -j "$jobs" --timeout 900 "$@"; then
    failed+=("$preset (tests)")
  fi
}

mkdir -p build
run linux
run linux-asan
run linux-tsan
run windows

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
