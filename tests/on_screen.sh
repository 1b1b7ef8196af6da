#!/bin/sh
# Runs a command on an X server of its own with a screen of the given size:
#   on_screen.sh 1920x1080 program args...
# Tests that look at the keyboard focus or at a screen of another size use it:
# another test program on a shared display could take the focus away. Exits
# with the command's code.
# Display numbers are tried one after another: Xvfb takes its lock file
# atomically, so of two servers asking for one number one exits. Until it
# has exited, the loser could answer on the number for the winner: the
# server is ours once it answers and its pid is in the lock file. With
# -noreset it does not reset when the probe, its first client, leaves (and
# refuse the command's connection meanwhile).
size=$1
shift
n=$((1000 + $$ % 3000))
attempt=0
server=
while [ $attempt -lt 40 ]; do
    attempt=$((attempt + 1))
    n=$((n + 7))
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
    server=$!
    tries=0
    while [ $tries -lt 100 ]; do
        tries=$((tries + 1))
        kill -0 $server 2>/dev/null || break
        owner=$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)
        if [ "$owner" = "$server" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
            DISPLAY=":$n"
            export DISPLAY
            "$@"
            rc=$?
            kill $server 2>/dev/null
            wait $server 2>/dev/null
            exit $rc
        fi
        sleep 0.1
    done
    kill $server 2>/dev/null
    wait $server 2>/dev/null
done
echo "on_screen.sh: Xvfb did not start" >&2
exit 2
