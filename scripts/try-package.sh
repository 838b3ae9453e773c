#!/usr/bin/env bash
# Installs the built package on a fresh, minimal Debian 12 and starts it:
# debootstraps a minbase chroot, runs `apt-get install ./cardwick_*.deb` in
# it, starts the installed `cardwick` (offscreen: the chroot has no display)
# and checks that it keeps running, writes its notes and ends on SIGTERM.
# Needs root, debootstrap and Debian's archive; not part of the test command.
#
#   scripts/try-package.sh [chroot-folder]     (default: a new folder under /var/tmp)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shopt -s nullglob
debs=("$top"/build/package/cardwick_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "try-package: run scripts/package.sh first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "try-package: needs root (debootstrap, chroot)" >&2; exit 1; }
root=${1:-$(mktemp -d /var/tmp/cardwick-debian12.XXXXXX)}

if [ ! -x "$root/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
fi
cp "${debs[0]}" "$root/root/"
mount -t proc proc "$root/proc"
trap 'umount "$root/proc"' EXIT
chroot "$root" /bin/sh -ec "
    cd /root
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q ./$(basename "${debs[0]}") >/dev/null
    mkdir -p -m 700 /tmp/runtime
    export HOME=/root XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen
    cardwick 2>/tmp/cardwick.err &
    pid=\$!
    for i in \$(seq 1 100); do
        [ -s /root/.local/share/Cardwick/notes.json ] && break
        kill -0 \$pid || { cat /tmp/cardwick.err; exit 1; }
        sleep 0.1
    done
    kill -0 \$pid
    [ -s /root/.local/share/Cardwick/notes.json ]
    kill -TERM \$pid
    wait \$pid
    echo \"try-package: cardwick ran on Debian \$(cat /etc/debian_version) and ended cleanly\"
"
