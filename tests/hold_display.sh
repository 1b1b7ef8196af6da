#!/bin/sh
# Holds the display the tests run under (DISPLAY, e.g. xvfb-run's) for the
# whole run:  hold_display.sh start PIDFILE | stop PIDFILE
# An X server resets whenever its last client leaves and refuses new clients
# meanwhile; with test programs coming and going under -j, one would now and
# then start in such a moment and fail with "could not connect to display".
# One idle client that stays connected keeps the server from resetting.
action=$1
pidfile=$2
[ -n "$DISPLAY" ] || exit 0
case $action in
start)
    tries=0
    while [ $tries -lt 50 ]; do
        tries=$((tries + 1))
        # Waits for a window that never comes, connected all the while.
        xdotool search --sync --name "no window is named so $$" >/dev/null 2>&1 &
        holder=$!
        # Once a later client gets in, the holder is in too or has gone.
        if xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1 && kill -0 $holder 2>/dev/null; then
            echo $holder >"$pidfile"
            exit 0
        fi
        kill $holder 2>/dev/null
        sleep 0.1
    done
    echo "hold_display.sh: cannot hold $DISPLAY" >&2
    exit 1
    ;;
stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    rm -f "$pidfile"
    exit 0
    ;;
esac
exit 2
