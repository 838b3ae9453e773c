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

display=""
for n in $(seq 150 200); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "idle-memory: no free X display" >&2; exit 1; }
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
mkdir -p "$home/data" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
export XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime
export QT_QPA_PLATFORM=xcb

card_window() { xdotool search ${1:-} --class '^cardwick$' 2>/dev/null | head -n1; }
wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq 1 $((limit * 20))); do "$@" && return 0; sleep 0.05; done
    echo "idle-memory: timed out waiting for: $*" >&2; return 1
}
visible() { [ -n "$(card_window --onlyvisible)" ]; }
hidden() { ! visible; }
exists() { [ -n "$(card_window)" ]; }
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
