#!/usr/bin/env bash
# Resident memory of the idle program after start-up (the preferences window
# open, as every start after the first opens it, and its icon in a tray), over
# several fresh starts, and the speech libraries its address space holds.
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
pss() { awk '$1 == "Pss:" {print $2}' "/proc/$app_pid/smaps_rollup"; }

# A tray to put the icon in, as on a desktop: a private session bus with a
# StatusNotifierItem host (gtk-sni-tray-standalone, which runs the watcher too).
bus_pid="" tray_pid=""
if command -v gtk-sni-tray-standalone >/dev/null && command -v dbus-daemon >/dev/null; then
    printf '%s\n' '<busconfig><type>session</type>' \
        "<listen>unix:path=$home/runtime/bus</listen>" \
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/>' \
        '<allow eavesdrop="true"/><allow own="*"/></policy>' \
        '</busconfig>' >"$home/bus.conf"
    dbus-daemon --config-file="$home/bus.conf" --nofork >/dev/null 2>&1 & bus_pid=$!
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$home/runtime/bus
    for _ in $(seq 1 100); do [ -S "$home/runtime/bus" ] && break; sleep 0.05; done
    gtk-sni-tray-standalone --watcher --bottom >/dev/null 2>&1 & tray_pid=$!
    sleep 1
    echo "tray: gtk-sni-tray-standalone on a private session bus"
else
    echo "tray: none (gtk-sni-tray-standalone or dbus-daemon missing)"
fi
stop_tray() {
    [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
}
trap 'stop_tray; cleanup' EXIT

# The first start opens the welcome card; dismiss it, so that the figures are
# those of an ordinary start in the background.
"$bin" & app_pid=$!
wait_for 20 visible
xdotool key Escape
wait_for 10 hidden
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

rss=() anon=() file=() pss_values=()
for _ in $(seq "$starts"); do
    "$bin" & app_pid=$!
    wait_for 20 exists
    sleep 3
    rss+=("$(field VmRSS)") anon+=("$(field RssAnon)") file+=("$(field RssFile)")
    pss_values+=("$(pss)")
    if [ -n "$tray_pid" ]; then
        items=$(dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher \
            /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
            string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems 2>/dev/null |
            grep -c 'string "' || true)
        [ "$items" -ge 1 ] || echo "idle-memory: the icon is not in the tray" >&2
    fi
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
summary "idle PSS" "${pss_values[@]}"
