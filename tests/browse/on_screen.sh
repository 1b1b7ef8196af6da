#!/bin/sh
# Runs a command on an X server of its own with a screen of the given size:
#   on_screen.sh 1920x1080 program args...
# The grid and picker tests look at the keyboard focus, which another test
# program on a shared display could take away. Exits with the command's code.
size=$1
shift
dir=$(mktemp -d) || exit 2
Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp >"$dir/display" 2>"$dir/log" &
server=$!
tries=0
while [ ! -s "$dir/display" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 $server 2>/dev/null; then
        echo "on_screen.sh: Xvfb did not start" >&2
        cat "$dir/log" >&2
        kill $server 2>/dev/null
        rm -rf "$dir"
        exit 2
    fi
    sleep 0.05
done
DISPLAY=":$(head -n1 "$dir/display")"
export DISPLAY
"$@"
rc=$?
kill $server 2>/dev/null
wait $server 2>/dev/null
rm -rf "$dir"
exit $rc
