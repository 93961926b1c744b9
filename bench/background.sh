# Sourced by the bench scripts: the processes a script starts in the background, stopped when it
# ends, and a wait for a condition. A script adds each PID to `started` and calls
# stop_started from its exit trap.
started=()
stop_started() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
wait_for() { # wait_for SECONDS COMMAND...: retries COMMAND every 5 ms until it succeeds
    local tries=$(($1 * 200))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.005
    done
}
