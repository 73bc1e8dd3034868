#!/usr/bin/env bash
# Desktop figures of the host against the floor program (floor/floor_window.c),
# both measured in this run inside scripts/desktop-session:
#   start:     process start -> ready (host: item registered with the watcher;
#              floor: window mapped)
#   memory:    PSS of the process and its WebKit children after settling
#   wake-ups:  context switches per second of the main process while idle
#              (the host's ticker wakes twice a second by design)
# Usage: scripts/desktop-session host/bench/desktop.sh HOST_BINARY FLOOR_BINARY DIST
set -euo pipefail
host_bin="$1"; floor_bin="$2"; dist="$3"
settle="${BENCH_SETTLE:-5}"; window="${BENCH_WINDOW:-10}"

now() { date +%s.%N; }

tray_registered() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
    RegisteredStatusNotifierItems 2>/dev/null | grep -q "\['"
}
floor_mapped() { xdotool search --onlyvisible --name tessary-bench-floor >/dev/null 2>&1; }

tree() { # tree PID: the PID and all its descendants
  local pid="$1"
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do tree "$child"; done
}

pss_kib() {
  local total=0 kib
  for pid in $(tree "$1"); do
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

switches() { # "tid count" for every thread of one process
  for status in /proc/"$1"/task/*/status; do
    awk -v tid="$(basename "$(dirname "$status")")" \
      '/ctxt_switches/ {sum += $2} END {print tid, sum + 0}' "$status" 2>/dev/null || true
  done
}

wakeups_per_second() { # PID SECONDS: switches of the threads alive throughout
  local before after
  before=$(switches "$1"); sleep "$2"; after=$(switches "$1")
  awk -v seconds="$2" 'NR == FNR {start[$1] = $2; next}
       ($1 in start) {sum += $2 - start[$1]} END {print sum / seconds}' \
    <(echo "$before") <(echo "$after")
}

measure() { # measure NAME READY_PREDICATE COMMAND...
  local name="$1" ready="$2"; shift 2
  local start pid end
  start=$(now)
  "$@" >"$DESKTOP_SESSION_DIR/bench-$name.log" 2>&1 &
  pid=$!
  local deadline=$((SECONDS + ${BENCH_READY_TIMEOUT:-60}))
  until "$ready"; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: $name exited early" >&2; return 1; }
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "bench: $name not ready after ${BENCH_READY_TIMEOUT:-60}s" >&2
      kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      return 1
    fi
    sleep 0.02
  done
  end=$(now)
  sleep "$settle"
  local pss wake
  pss=$(pss_kib "$pid")
  wake=$(wakeups_per_second "$pid" "$window")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$name $(echo "$end - $start" | bc -l) $pss $wake"
}

host_line=$(measure host tray_registered "$host_bin")
floor_line=$(measure floor floor_mapped "$floor_bin" "$dist")
read -r _ h_start h_pss h_wake <<<"$host_line"
read -r _ f_start f_pss f_wake <<<"$floor_line"
printf "%-28s %12s %12s %8s\n" figure host floor ratio
printf "%-28s %12.3f %12.3f %7.2fx\n" "start to ready (s)" "$h_start" "$f_start" "$(echo "$h_start / $f_start" | bc -l)"
printf "%-28s %12d %12d %7.2fx\n" "memory PSS (KiB)" "$h_pss" "$f_pss" "$(echo "$h_pss / $f_pss" | bc -l)"
# A floor that never wakes has no ratio: print the difference instead.
if [ "$(echo "$f_wake > 0" | bc -l)" -eq 1 ]; then
  printf "%-28s %12.1f %12.1f %7.2fx\n" "idle wake-ups (per s)" "$h_wake" "$f_wake" "$(echo "$h_wake / $f_wake" | bc -l)"
else
  printf "%-28s %12.1f %12.1f   +%.1f/s\n" "idle wake-ups (per s)" "$h_wake" "$f_wake" "$h_wake"
fi
