#!/usr/bin/env bash
# Resident memory of the idle program after start-up, over several fresh
# starts, and the speech libraries its address space holds.
# Usage: bench/idle-memory.sh [cardwick binary] [starts]
# Runs under a private Xvfb with openbox, in a temporary home.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$top/build/release/src/app/cardwick}
starts=${2:-7}
[ -x "$bin" ] || { echo "idle-memory: build $bin first (cmake --build --preset release)" >&2; exit 1; }

name=idle-memory
. "$top/bench/cardwick-session.sh"
field() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$app_pid/status"; }

# The first start opens the welcome card; dismiss it, so that the figures are
# those of an ordinary start in the background.
"$bin" & app_pid=$!
wait_for 20 visible
xdotool key Escape
wait_for 10 hidden
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

rss=() anon=() file=()
for _ in $(seq "$starts"); do
    "$bin" & app_pid=$!
    wait_for 20 exists
    sleep 3
    rss+=("$(field VmRSS)") anon+=("$(field RssAnon)") file+=("$(field RssFile)")
    speech=$({ grep -E -o '[^/]*(Multimedia|pulse|sphinx|blas|lapack|gfortran|cardwick-speech)[^/]*\.so[.0-9]*' \
        "/proc/$app_pid/maps" || true; } | sort -u | tr '\n' ' ')
    kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
done
echo "speech libraries mapped when idle: ${speech:-none}"
summary() { # name, values...
    local name=$1; shift
    printf '%s\n' "$@" | sort -n | awk -v k="$name" '
        { v[NR] = $1 }
        END { printf "%-18s median %6.1f MiB  min %6.1f  max %6.1f  (n=%d)\n", k,
              v[int((NR + 1) / 2)] / 1024, v[1] / 1024, v[NR] / 1024, NR }'
}
summary "idle RSS" "${rss[@]}"
summary "  anonymous" "${anon[@]}"
summary "  file-backed" "${file[@]}"
