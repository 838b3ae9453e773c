# Sourced by the whole-program benchmarks: a private Xvfb with openbox, a
# temporary home for the program, and small helpers to wait on its card.
# Expects `name` (for messages); kills $app_pid, the window manager and the
# server on exit.

display=""
for n in $(seq 150 200); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "$name: no free X display" >&2; exit 1; }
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

# The card is the program's window titled "Cardwick" (the preferences are
# "Cardwick Preferences").
card_window() {
    local w
    for w in $(xdotool search ${1:-} --class '^cardwick$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Cardwick ] && { echo "$w"; return; }
    done
}
wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq 1 $((limit * 20))); do "$@" && return 0; sleep 0.05; done
    echo "$name: timed out waiting for: $*" >&2; return 1
}
visible() { [ -n "$(card_window --onlyvisible)" ]; }
hidden() { ! visible; }
exists() { [ -n "$(card_window)" ]; }
