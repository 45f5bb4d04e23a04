#!/bin/sh
# The guest's init, from the host's file system: makes the few writable places that programs
# expect, runs the command that the host wrote into the results share with the environment it
# wrote there, leaves its output and exit status beside them, and powers the guest off.
results=/tmp/results
mkdir -p /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
# WirePlumber watches logind's directories, which the guest has without logind.
mkdir -p /tmp/home /run/user/0 /run/systemd/seats /run/systemd/sessions /run/systemd/users /run/systemd/machines
chmod 700 /run/user/0
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/run/user/0
hostname guest
: >"$results/booted"
# Exports, then "set -- COMMAND...".
. "$results/command"
"$@" >"$results/output" 2>&1
echo $? >"$results/status"
sync
exec /bin/busybox poweroff -f
