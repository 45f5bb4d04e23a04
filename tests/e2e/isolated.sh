#!/bin/sh
# Runs a test command in namespaces of its own.
#
# JACK keeps its server registry, its semaphores and every client's socket in /dev/shm and in
# System V IPC, and names a client's socket without the server's name: two test runs on one
# machine (or a test and the user's own JACK session) would meet there. With a /dev/shm and an
# IPC namespace of its own, the test's servers and clients meet only each other.
#
# The command also runs in a PID namespace under a shell that stands as its init: whatever
# the test leaves behind, jackd and recorders included, is killed when it ends, and when CTest
# kills it on a timeout too.
#
# Usage: isolated.sh COMMAND [ARGUMENT...]
set -eu

namespaces="--mount --ipc --pid --fork --kill-child --mount-proc --propagation private"
# Without root, a user namespace of its own lends the rights to mount.
if ! unshare $namespaces true 2>/dev/null; then
    namespaces="--user --map-root-user $namespaces"
fi
# Not exec'd: the shell stays as the namespace's init, reaping what the test orphans.
exec unshare $namespaces sh -c 'mount -t tmpfs -o mode=1777 tonestep-test-shm /dev/shm && "$@"' isolated "$@"
