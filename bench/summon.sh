#!/usr/bin/env bash
# Whole-program figures for the summon path, on the optimised build:
#   - summon latency: key press (XTEST) to the card mapped and focused, from
#     an X event trace, over ROUNDS summons (default 60);
#   - resident memory of the idle program after start-up, and after the
#     summons.
# Runs under a private Xvfb with openbox, in a temporary home.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-60}
cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target cardwick summon_latency >/dev/null
bin=$top/build/release/src/app/cardwick
tool=$top/build/release/bench/summon_latency

display=""
for n in $(seq 150 200); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "summon: no free X display" >&2; exit 1; }
home=$(mktemp -d)
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$home/xvfb.log" 2>&1 &
xvfb_pid=$!
wm_pid="" app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox --sm-disable >"$home/openbox.log" 2>&1 &
wm_pid=$!
export XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config QT_QPA_PLATFORM=xcb

card_window() { xdotool search ${1:-} --class '^cardwick$' 2>/dev/null | head -n1; }
wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq 1 $((limit * 20))); do "$@" && return 0; sleep 0.05; done
    echo "summon: timed out waiting for: $*" >&2; return 1
}
visible() { [ -n "$(card_window --onlyvisible)" ]; }
hidden() { ! visible; }
exists() { [ -n "$(card_window)" ]; }
memory() {
    local status=/proc/$app_pid/status
    printf 'RSS %s KiB (anonymous %s, file-backed %s), PSS %s KiB' \
        "$(awk '/^VmRSS/ {print $2}' $status)" "$(awk '/^RssAnon/ {print $2}' $status)" \
        "$(awk '/^RssFile/ {print $2}' $status)" \
        "$(awk '/^Pss:/ {print $2}' /proc/$app_pid/smaps_rollup)"
}

# The first run opens the welcome card; dismiss it and start again, so the
# figures are those of an ordinary start in the background.
"$bin" & app_pid=$!
wait_for 20 visible
xdotool key Escape
wait_for 10 hidden
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true

"$bin" & app_pid=$!
wait_for 20 exists
sleep 3
echo "idle after start-up: $(memory)"
window=$(card_window)
"$tool" "$window" "$rounds"
sleep 2
echo "idle after $rounds summons: $(memory)"
