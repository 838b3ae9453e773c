#!/usr/bin/env bash
# Resident memory of the whole program around one dictation, over several
# fresh starts: idle, idle after one typed note, right after a dictation into
# a second note (the speech module loaded, the model in memory), and once the
# recogniser has been idle for its period of a minute and has freed the
# model. left_* is the last against the typed note, left_fresh_kib against
# the fresh start. The voice is a recording fed to a private
# PulseAudio server's pipe source; Alt is held on the card with XTEST.
# Usage: bench/program-dictation-memory.sh [cardwick binary] [starts]
# Each start takes a little over a minute. Runs under a private Xvfb with
# openbox, in a temporary home.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$top/build/release/src/app/cardwick}
starts=${2:-3}
voice=/usr/share/pocketsphinx/test/data/goforward.raw
[ -x "$bin" ] || { echo "program-dictation-memory: build $bin first" >&2; exit 1; }
[ -r "$voice" ] || { echo "program-dictation-memory: install pocketsphinx-testdata" >&2; exit 1; }

name=program-dictation-memory
. "$top/bench/cardwick-session.sh"
field() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$app_pid/status"; }
pss() { awk '$1 == "Pss:" {print $2}' "/proc/$app_pid/smaps_rollup"; }
# Resident KiB per mapped file (unnamed mappings as [anon]), one "KiB name" a line.
by_mapping() {
    awk '$1 ~ /^[0-9a-f]+-[0-9a-f]+$/ { name = "[anon]"; if (NF >= 6) { name = $6
                                          for (i = 7; i <= NF; i++) name = name " " $i } }
         $1 == "Rss:" { rss[name] += $2 }
         END { for (n in rss) print rss[n], n }' "/proc/$app_pid/smaps"
}

pulse=$home/pulse
mkdir -p "$pulse"
printf '%s\n' "load-module module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
    "load-module module-pipe-source source_name=voice file=$pulse/pipe format=s16le rate=16000 channels=1" \
    "set-default-source voice" >"$pulse/server.pa"
HOME=$pulse XDG_RUNTIME_DIR=$pulse XDG_CONFIG_HOME=$pulse pulseaudio -n -F "$pulse/server.pa" \
    --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    >"$pulse/log" 2>&1 &
pulse_pid=$!
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; kill "$pulse_pid" 2>/dev/null; cleanup' EXIT
wait_for 10 test -p "$pulse/pipe"
export PULSE_SERVER=unix:$pulse/native
voices() {
    { grep -o -i 'forward ten meters' "$XDG_DATA_HOME/Cardwick/notes.json" 2>/dev/null || true; } |
        wc -l
}
dictated() { [ "$(voices)" -gt "$before" ]; }
recording() { [ -n "$(pactl --server="$PULSE_SERVER" list short source-outputs 2>/dev/null)" ]; }

summon() {
    local attempt
    for attempt in 1 2 3; do
        xdotool key ctrl+shift+space
        wait_for 5 visible 2>/dev/null && return 0
    done
    echo "$name: the card did not come" >&2
    return 1
}

# The first start opens the welcome card; dismiss it.
"$bin" & app_pid=$!
wait_for 20 visible
xdotool key Escape
wait_for 10 hidden
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

out=$home/figures run=0
for _ in $(seq "$starts"); do
    "$bin" & app_pid=$!
    wait_for 20 exists
    sleep 3
    idle=$(field VmRSS) idle_pss=$(pss)
    # A typed note first: the card and the spelling dictionary come with any
    # first note, dictated or not, and are not the dictation's.
    summon
    xdotool type --delay 50 "Milk"
    xdotool key ctrl+Return
    wait_for 10 hidden
    sleep 2
    typed=$(field VmRSS) typed_pss=$(pss)
    by_mapping >"$home/idle-mappings"
    before=$(voices)
    summon
    sleep 0.5
    xdotool keydown alt
    wait_for 30 recording
    sleep 0.3
    { head -c 16000 /dev/zero; cat "$voice"; head -c 32000 /dev/zero; } >"$pulse/pipe"
    sleep 1
    xdotool keyup alt
    # Stored once recognition has caught up with the voice.
    heard=yes
    wait_for 60 dictated || heard=no
    loaded=$(field VmRSS) loaded_pss=$(pss)
    xdotool key ctrl+Return
    sleep 1
    # The idle period runs from the end of the utterance; a margin after it.
    sleep 63
    released=$(field VmRSS) released_pss=$(pss)
    run=$((run + 1))
    # What is resident once the model has gone that was not at idle.
    by_mapping | awk -v run="$run" 'NR == FNR { idle[substr($0, index($0, " ") + 1)] = $1; next }
        { name = substr($0, index($0, " ") + 1); d = $1 - idle[name]; if (d) print run, d, name }' \
        "$home/idle-mappings" - >>"$home/growth"
    echo "idle_kib=$idle typed_kib=$typed loaded_kib=$loaded released_kib=$released" \
        "idle_pss_kib=$idle_pss typed_pss_kib=$typed_pss loaded_pss_kib=$loaded_pss" \
        "released_pss_kib=$released_pss left_kib=$((released - typed))" \
        "left_pss_kib=$((released_pss - typed_pss)) left_fresh_kib=$((released - idle))" \
        "stored_the_voice=$heard" | tee -a "$out"
    kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
done
echo "notes with the dictated text: $(voices) of $starts"
[ -n "${KEEP_NOTES:-}" ] && cp "$XDG_DATA_HOME/Cardwick/notes.json" "$KEEP_NOTES"
for key in idle_kib typed_kib loaded_kib released_kib left_kib left_fresh_kib idle_pss_kib \
    typed_pss_kib loaded_pss_kib released_pss_kib left_pss_kib; do
    sed -n "s/.*\b$key=\([0-9-]*\).*/\1/p" "$out" | sort -n | awk -v k="$key" '
        { v[NR] = $1 }
        END { printf "%-17s median %s  min %s  max %s  (n=%d)\n", k, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
done
echo "resident growth by mapping, KiB above idle after the typed note once the model has"
echo "gone (median, min-max;"
echo "a mapping missing from a start counts as 0 there):"
awk -v runs="$starts" '
    { name = $3; for (i = 4; i <= NF; i++) name = name " " $i; v[name, $1] = $2; names[name] = 1 }
    END {
        for (name in names) {
            for (r = 1; r <= runs; r++) a[r] = ((name, r) in v) ? v[name, r] + 0 : 0
            for (i = 2; i <= runs; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            m = a[int((runs + 1) / 2)]
            if (m >= 16 || m <= -16) printf "%8d  min %6d  max %6d  %s\n", m, a[1], a[runs], name
        }
    }' "$home/growth" | sort -k1,1nr
