#!/usr/bin/env bash
# Resident memory of the idle program after start-up (the preferences window
# open, as every start after the first opens it, and its icon in a tray), over
# several fresh starts, and the speech libraries its address space holds.
# When xpad (Debian package xpad) is installed, it is started in turn with
# Cardwick, in a home of its own, and measured the same way (its windows made),
# so that the two figures come from the same session and the same moments.
# Usage: bench/idle-memory.sh [cardwick binary] [starts]
# Runs under a private Xvfb with openbox, in a temporary home.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$top/build/release/src/app/cardwick}
starts=${2:-7}
[ -x "$bin" ] || { echo "idle-memory: build $bin first (cmake --build --preset release)" >&2; exit 1; }

name=idle-memory
. "$top/bench/cardwick-session.sh"
field() { awk -v k="$1:" '$1 == k {print $2}' "/proc/${2:-$app_pid}/status"; }
pss() { awk '$1 == "Pss:" {print $2}' "/proc/${1:-$app_pid}/smaps_rollup"; }
# Pages no other process maps: unlike PSS, this does not depend on what else
# runs in the session (the tray host shares GTK with xpad, nothing here
# shares Qt with Cardwick).
uss() { awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" { s += $2 } END { print s }' \
    "/proc/${1:-$app_pid}/smaps_rollup"; }

# A tray to put the icon in, as on a desktop: a private session bus with a
# StatusNotifierItem host (gtk-sni-tray-standalone, which runs the watcher too).
bus_pid="" tray_pid=""
# CARDWICK_BENCH_NO_TRAY=1 leaves it out, so that no other process in the
# session shares either program's toolkit (the tray host is a GTK program).
if [ "${CARDWICK_BENCH_NO_TRAY:-0}" != 1 ] && command -v gtk-sni-tray-standalone >/dev/null &&
    command -v dbus-daemon >/dev/null; then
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
    echo "tray: none (left out, or gtk-sni-tray-standalone or dbus-daemon missing)"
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

peer_rss=() peer_pss=() peer_uss=()
peer=""
if command -v xpad >/dev/null; then
    peer=$home/xpad
    mkdir -p "$peer/config" "$peer/data"
fi
# A start of xpad in its own home, measured like Cardwick's; its first start
# makes its first pad and help window; SIGKILL leaves them for the next.
measure_peer() {
    local pid
    HOME=$peer XDG_CONFIG_HOME=$peer/config XDG_DATA_HOME=$peer/data xpad >/dev/null 2>&1 & pid=$!
    wait_for 20 sh -c '[ -n "$(xdotool search --class "^xpad$" 2>/dev/null)" ]'
    sleep 3
    peer_rss+=("$(field VmRSS "$pid")") peer_pss+=("$(pss "$pid")") peer_uss+=("$(uss "$pid")")
    # xpad marks its pads hidden on SIGTERM; SIGKILL leaves them as shown.
    kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
}
if [ -n "$peer" ]; then
    HOME=$peer XDG_CONFIG_HOME=$peer/config XDG_DATA_HOME=$peer/data xpad >/dev/null 2>&1 & p=$!
    wait_for 20 sh -c '[ -n "$(xdotool search --class "^xpad$" 2>/dev/null)" ]'
    sleep 1
    kill -KILL "$p"; wait "$p" 2>/dev/null || true
fi

rss=() anon=() file=() pss_values=() uss_values=()
for _ in $(seq "$starts"); do
    "$bin" & app_pid=$!
    wait_for 20 exists
    sleep 3
    rss+=("$(field VmRSS)") anon+=("$(field RssAnon)") file+=("$(field RssFile)")
    pss_values+=("$(pss)") uss_values+=("$(uss)")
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
    [ -z "$peer" ] || measure_peer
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
summary "idle USS" "${uss_values[@]}"
if [ -n "$peer" ]; then
    summary "xpad RSS" "${peer_rss[@]}"
    summary "xpad PSS" "${peer_pss[@]}"
    summary "xpad USS" "${peer_uss[@]}"
    median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    awk -v a="$(median "${pss_values[@]}")" -v b="$(median "${peer_pss[@]}")" \
        -v c="$(median "${rss[@]}")" -v d="$(median "${peer_rss[@]}")" \
        -v e="$(median "${uss_values[@]}")" -v f="$(median "${peer_uss[@]}")" \
        'BEGIN { printf "Cardwick / xpad, ratio of medians: PSS %.2f, USS %.2f, RSS %.2f\n", a / b, e / f, c / d }'
else
    echo "xpad: not installed (apt-get install xpad); no peer figures"
fi
