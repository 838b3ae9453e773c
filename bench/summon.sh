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

name=summon
. "$top/bench/cardwick-session.sh"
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
