#!/bin/sh
# Runs a test as the first process of a process namespace of its own, with a
# /proc that shows only that namespace: the start-up checks then count
# neither the other tests' installers nor any installer running elsewhere on
# the machine.
#   tests/support/own-processes.sh COMMAND [ARGS...]
# unshare's --mount-proc first makes every mount private, which fails where
# / is not a mount point (a chroot); there /proc alone is made private in
# the namespace's copy of the mounts, so that the new /proc shows nowhere
# else. Exits non-zero, with unshare's message, where neither can be made.
set -eu

if awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo 2>/dev/null; then
    exec unshare --pid --fork --mount-proc --kill-child -- "$@"
fi
exec unshare --pid --fork --kill-child --mount --propagation unchanged -- \
    sh -c 'mount --make-private /proc && mount -t proc proc /proc && exec "$@"' sh "$@"
