#!/usr/bin/env bash
# Whole-program figures for the summon path, on the optimised build:
#   - the summon as a user sees it, beside xpad in the same run: from the
#     press of the key that completes the shortcut (Ctrl and Shift already
#     down) to the card mapped and named active by the window manager, and
#     from launching `xpad -n` (with xpad running) to its new pad mapped and
#     active; ROUNDS rounds (default 60), interleaved. bench/summon_probe.cpp
#     says how the clock is taken.
#   - resident memory of the idle program after start-up, and after the
#     summons.
# Runs under a private Xvfb with openbox, in a temporary home. xpad (Debian
# package xpad) is a peer for this measurement only; without it, or with
# CARDWICK_BENCH_NO_PEER=1, only the card is measured.
#
#   bench/summon.sh [ROUNDS] [BINARY]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-60}
cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release -j6 --target cardwick summon_probe >/dev/null
bin=${2:-$top/build/release/src/app/cardwick}
tool=$top/build/release/bench/summon_probe

name=summon
. "$top/bench/cardwick-session.sh"
export HOME=$home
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
peer=()
peer_pid=""
if [ "${CARDWICK_BENCH_NO_PEER:-0}" != 1 ] && command -v xpad >/dev/null; then
    # A running xpad, as its user has it; `xpad -n` then asks it for a pad.
    xpad >"$home/xpad.log" 2>&1 & peer_pid=$!
    # xpad goes first, so that it is not writing its pads as the home goes.
    trap 'kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null; cleanup' EXIT
    wait_for 20 sh -c '[ -n "$(xdotool search --class "^xpad$" 2>/dev/null)" ]'
    peer=(xpad -n)
fi
sleep 3
echo "idle after start-up: $(memory)"
window=$(card_window)
"$tool" "$window" "$rounds" "${peer[@]}"
sleep 2
echo "idle after $rounds summons: $(memory)"
