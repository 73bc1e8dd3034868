#!/usr/bin/env bash
# Desktop figures of the host against the floor program (floor/floor_window.c),
# both measured in this run inside scripts/desktop-session:
#   start:     process start -> ready (host: item registered with the watcher;
#              floor: window mapped)
#   memory:    PSS of the process and its WebKit children after settling
#   wake-ups:  context switches per second of the main process while idle
#              (the host's ticker wakes twice a second by design)
#   show:      the item's Activate call -> popover mapped (host), against
#              mapping an already built window with xdotool (floor), median of 5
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
popover_mapped() { xdotool search --onlyvisible --name '^Tessary Vodivuved$' >/dev/null 2>&1; }

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

show_seconds() { # NAME PID: median seconds from a show request to the window being mapped
  local name="$1" pid="$2" item start i
  for i in 1 2 3 4 5; do
    if [ "$name" = host ]; then
      item="org.kde.StatusNotifierItem-$pid-1"
      start=$(now)
      gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
        --method org.kde.StatusNotifierItem.Activate 600 10 >/dev/null
      until popover_mapped; do sleep 0.002; done
      echo "$(now) - $start" | bc -l
      gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
        --method org.kde.StatusNotifierItem.Activate 600 10 >/dev/null
      while popover_mapped; do sleep 0.01; done
      sleep 0.6
    else
      local wid
      wid=$(xdotool search --onlyvisible --name tessary-bench-floor | head -1)
      xdotool windowunmap --sync "$wid"
      start=$(now)
      xdotool windowmap "$wid"
      until floor_mapped; do sleep 0.002; done
      echo "$(now) - $start" | bc -l
    fi
  done | median
}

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
  local show
  show=$(show_seconds "$name" "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$name $(echo "$end - $start" | bc -l) $pss $wake $show"
}

host_line=$(measure host tray_registered "$host_bin")
floor_line=$(measure floor floor_mapped "$floor_bin" "$dist")
read -r _ h_start h_pss h_wake h_show <<<"$host_line"
read -r _ f_start f_pss f_wake f_show <<<"$floor_line"
printf "%-28s %12s %12s %8s\n" figure host floor ratio
printf "%-28s %12.3f %12.3f %7.2fx\n" "start to ready (s)" "$h_start" "$f_start" "$(echo "$h_start / $f_start" | bc -l)"
printf "%-28s %12.3f %12.3f %7.2fx\n" "show to mapped (s)" "$h_show" "$f_show" "$(echo "$h_show / $f_show" | bc -l)"
printf "%-28s %12d %12d %7.2fx\n" "memory PSS (KiB)" "$h_pss" "$f_pss" "$(echo "$h_pss / $f_pss" | bc -l)"
# A floor that never wakes has no ratio: print the difference instead.
if [ "$(echo "$f_wake > 0" | bc -l)" -eq 1 ]; then
  printf "%-28s %12.1f %12.1f %7.2fx\n" "idle wake-ups (per s)" "$h_wake" "$f_wake" "$(echo "$h_wake / $f_wake" | bc -l)"
else
  printf "%-28s %12.1f %12.1f   +%.1f/s\n" "idle wake-ups (per s)" "$h_wake" "$f_wake" "$h_wake"
fi
