#!/usr/bin/env bash
# Start-up beside the peers: from the exec to the moment the program is of
# use, over ROUNDS rounds that take the programs in turn (default 25).
#   Cardwick: the summon shortcut works. bench/startup_probe presses
#     Ctrl+Shift+Space through XTEST every 0.5 ms while its own window holds
#     the focus; "grab" is the first press that window no longer receives
#     (the passive grab is in place), "card" the card mapped in answer to it
#     (the event loop runs, so the instance socket, listening before the
#     grab is made, answers too). "card" is the figure compared.
#     "window" is the first window the launch opens (the preferences).
#   xpad: its pad mapped. KNotes: its first note mapped, when it runs here.
# Usage: bench/startup.sh [ROUNDS] [BASELINE-CARDWICK]
# STARTUP_TRACE=1 has each Cardwick run write its start-up milestones
# (CARDWICK_TRACE_STARTUP) and adds their medians per build at the end.
# A second Cardwick binary (an older build, say) runs in the same rounds as
# "baseline". Every program has a home of its own, set up by one start that
# is not counted; the page cache is warm (no cache dropping).
# Runs under a private Xvfb with openbox and a private session bus, with a
# StatusNotifierItem tray host where gtk-sni-tray-standalone is installed.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-25}
baseline=${2:-}
cd "$top"
if [ -z "${CARDWICK_NO_BUILD:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j6 --target cardwick startup_probe >/dev/null
fi
bin=$top/build/release/src/app/cardwick
probe=$top/build/release/bench/startup_probe
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "startup: no program at $baseline" >&2; exit 2; }

name=startup
. "$top/bench/cardwick-session.sh"

bus_pid="" tray_pid=""
printf '%s\n' '<busconfig><type>session</type>' \
    "<listen>unix:path=$home/runtime/bus</listen>" \
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>' \
    '<allow eavesdrop="true"/><allow own="*"/></policy>' \
    '</busconfig>' >"$home/bus.conf"
dbus-daemon --config-file="$home/bus.conf" --nofork >/dev/null 2>&1 &
bus_pid=$!
export DBUS_SESSION_BUS_ADDRESS=unix:path=$home/runtime/bus
for _ in $(seq 1 100); do [ -S "$home/runtime/bus" ] && break; sleep 0.05; done
if command -v gtk-sni-tray-standalone >/dev/null; then
    gtk-sni-tray-standalone --watcher --bottom >/dev/null 2>&1 &
    tray_pid=$!
    sleep 1
    echo "tray: gtk-sni-tray-standalone"
else
    echo "tray: none (gtk-sni-tray-standalone is not installed)"
fi
trap '[ -n "$tray_pid" ] && kill $tray_pid 2>/dev/null; kill $bus_pid 2>/dev/null; cleanup' EXIT

# Each program runs in a home of its own (the paths hold no spaces).
home_of() { # label -> the variables for env
    local h=$home/homes/$1
    mkdir -p "$h/data" "$h/config" "$h/cache"
    echo "HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache"
}
in_home() { # label, command...
    local vars
    vars=$(home_of "$1"); shift
    # shellcheck disable=SC2086
    env $vars "$@"
}

programs=(cardwick)
[ -n "$baseline" ] && programs+=(baseline)
if command -v xpad >/dev/null; then
    programs+=(xpad)
else
    echo "xpad: not installed (apt-get install xpad); left out"
fi
if command -v knotes >/dev/null; then
    programs+=(knotes)
else
    echo "knotes: not installed (apt-get install knotes); left out"
fi

trace=()
[ -n "${STARTUP_TRACE:-}" ] && trace=(--trace)
run() { # program -> one probe line
    case $1 in
    cardwick) in_home "$1" "$probe" "${trace[@]}" --shortcut --card Cardwick cardwick -- "$bin" ;;
    baseline) in_home "$1" "$probe" "${trace[@]}" --shortcut --card Cardwick cardwick -- "$baseline" ;;
    xpad)
        # A pad left open is shown at the next start (SIGTERM leaves them
        # marked hidden; the probe ends xpad with SIGKILL after it).
        sed -i "s/^hidden 1$/hidden 0/" "$home/homes/xpad/config/xpad"/info-* 2>/dev/null || true
        in_home "$1" "$probe" xpad -- xpad
        ;;
    knotes) in_home "$1" "$probe" knotes -- knotes ;;
    esac
}

# The first start of Cardwick opens the welcome card; the first of xpad
# makes its first pad. Neither is an ordinary start.
for p in "${programs[@]}"; do
    case $p in
    cardwick | baseline)
        exe=$bin
        [ "$p" = baseline ] && exe=$baseline
        # shellcheck disable=SC2046
        env $(home_of "$p") "$exe" & app_pid=$!
        wait_for 20 visible
        xdotool key Escape
        wait_for 10 hidden
        kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
        run "$p" >/dev/null
        ;;
    *)
        if ! run "$p" >/dev/null 2>"$home/$p.err"; then
            echo "$p: no window within 20 s in this session; left out:" \
                "$(tail -n 3 "$home/$p.err" | tr '\n' ' ')"
            programs=("${programs[@]/$p}")
        fi
        ;;
    esac
done
read -r -a programs <<<"${programs[*]}"

results=$home/results
: >"$results"
# The milestones of the counted runs only.
for p in cardwick baseline; do : >"$home/$p.err"; done
for r in $(seq "$rounds"); do
    # A different program goes first in each round.
    n=${#programs[@]}
    for k in $(seq 0 $((n - 1))); do
        p=${programs[$(((r + k) % n))]}
        if line=$(run "$p" 2>>"$home/$p.err"); then
            echo "$r $p $line" >>"$results"
        else
            echo "startup: round $r: $p timed out ($line)" >&2
        fi
    done
done

# round program window=.. [grab=.. card=..] -> per-program summaries.
value() { # program key
    awk -v p="$1" -v k="$2" '$2 == p { for (i = 3; i <= NF; ++i) {
        split($i, f, "="); if (f[1] == k && f[2] >= 0) print f[2] } }' "$results"
}
summary() { # label, values on stdin
    sort -n | awk -v k="$1" '{ v[NR] = $1 }
        function q(p,  r, lo) { r = p * (NR - 1); lo = int(r); return v[lo + 1] + (v[lo + 2] - v[lo + 1]) * (r - lo) }
        END { if (NR == 0) { printf "%-26s no data\n", k; exit }
              v[NR + 1] = v[NR]
              printf "%-26s median %7.1f ms  quartiles %7.1f %7.1f  min %7.1f  max %7.1f  (n=%d)\n",
                     k, q(0.5), q(0.25), q(0.75), v[1], v[NR], NR }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "start -> ready, $rounds interleaved rounds, warm page cache"
for p in "${programs[@]}"; do
    case $p in
    cardwick | baseline)
        value "$p" window | summary "$p: first window shown"
        value "$p" grab | summary "$p: shortcut grabbed"
        value "$p" card | summary "$p: summon works (card)"
        ;;
    xpad) value "$p" window | summary "xpad: pad shown" ;;
    knotes) value "$p" window | summary "knotes: note shown" ;;
    esac
done
best="" best_median=""
for p in xpad knotes; do
    [[ " ${programs[*]} " == *" $p "* ]] || continue
    m=$(value "$p" window | median)
    if [ -z "$best" ] || awk -v a="$m" -v b="$best_median" 'BEGIN { exit !(a < b) }'; then
        best=$p best_median=$m
    fi
done
if [ -n "$best" ]; then
    for p in cardwick baseline; do
        [[ " ${programs[*]} " == *" $p "* ]] || continue
        m=$(value "$p" card | median)
        # The ratio of each round's pair, so that a slow moment of the
        # machine weighs on both sides alike.
        per_round=$(awk -v a="$p" -v b="$best" '
            { for (i = 3; i <= NF; ++i) { split($i, f, "=")
                if ($2 == a && f[1] == "card") x[$1] = f[2]
                if ($2 == b && f[1] == "window") y[$1] = f[2] } }
            END { for (r in x) if (r in y && y[r] > 0) print x[r] / y[r] }' "$results" | median)
        printf '%s / %s (the faster peer): ratio of medians %.2f, median of per-round ratios %.2f\n' \
            "$p" "$best" "$(awk -v a="$m" -v b="$best_median" 'BEGIN { print a / b }')" "$per_round"
    done
fi
if [ -n "${STARTUP_TRACE:-}" ]; then
    for p in cardwick baseline; do
        [[ " ${programs[*]} " == *" $p "* ]] || continue
        echo "$p: start-up milestones, median ms since main began (the first: from the exec to main)"
        # "cardwick: start   12.34 ms  name", in the order they first came.
        awk '$1 == "cardwick:" && $2 == "start" {
                name = $5; for (i = 6; i <= NF; ++i) name = name " " $i
                if (!(name in n)) order[++names] = name
                v[name, ++n[name]] = $3 }
            END { for (k = 1; k <= names; ++k) { m = order[k]; c = n[m]
                    for (i = 1; i <= c; ++i) s[i] = v[m, i] + 0
                    for (i = 2; i <= c; ++i) { x = s[i]; for (j = i - 1; j >= 1 && s[j] > x; --j) s[j + 1] = s[j]; s[j + 1] = x }
                    med = c % 2 ? s[(c + 1) / 2] : (s[c / 2] + s[c / 2 + 1]) / 2
                    printf "  %8.1f  %s (n=%d)\n", med, m, c } }' "$home/$p.err"
    done
fi
if [ -n "${STARTUP_KEEP:-}" ]; then cp "$results" "$STARTUP_KEEP"; fi
