#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings as errors), builds the release preset
# with the benchmarks (warnings as errors, so neither can rot), checks the
# formatting, the layers and the strings for translation, and runs every
# test, the X11 ones under a private Xvfb with openbox.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
scripts/deps.sh
scripts/check-format.sh
scripts/check-layers.sh
scripts/check-tr.sh

cmake --preset asan >/dev/null
cmake --build --preset asan

# The optimised build with the benchmarks, in a folder of its own so that a
# developer's build/release keeps its settings. Its tests are not built: the
# sanitizer build runs them.
cmake --preset release -B build/release-check -DCARDWICK_WERROR=ON -DCARDWICK_BUILD_BENCH=ON \
    -DCARDWICK_REQUIRE_BENCH=ON -DCARDWICK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release-check

# A private X server and window manager for the tests that need one.
display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "test: no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/tmp/cardwick-xvfb.log 2>&1 &
xvfb_pid=$!
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
done
DISPLAY=$display openbox --sm-disable >/tmp/cardwick-openbox.log 2>&1 &
wm_pid=$!
sleep 0.5

export DISPLAY=$display
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)
ctest --preset asan -j "$jobs" --no-tests=error "$@"
