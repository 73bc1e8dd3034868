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
# With the test build (HOST_TEST_BINARY), whose page-script folder lets this
# script hand the page a running timer, also:
#   timer wake-ups: context switches per second of the host's process
#              with a running timer and the popover hidden, against the floor
#              idle (the ticker is checked to run: the item's label changes)
#   instructions per wake-up: instructions (callgrind Ir, the main process
#              only, not its WebKit children) over the wake-ups counted from
#              /proc in the same window, with instrumentation on only for that
#              window; host with a running timer against the floor idle.
#              Valgrind runs one thread at a time, so its wake-up count is
#              not the native one above. BENCH_CALLGRIND=0 skips this figure,
#              BENCH_CALLGRIND_TIMEOUT (s, default 600) bounds valgrind's slow
#              start, BENCH_CALLGRIND_WINDOW (s, default 20) is the window
#              (long, as the floor wakes only a few times a second).
# BENCH_THREADS=1 also prints which threads the wake-ups came from.
# Usage: scripts/desktop-session host/bench/desktop.sh HOST_BINARY FLOOR_BINARY DIST [HOST_TEST_BINARY]
set -euo pipefail
host_bin="$1"; floor_bin="$2"; dist="$3"; test_bin="${4:-}"
settle="${BENCH_SETTLE:-5}"; window="${BENCH_WINDOW:-10}"; cg_window="${BENCH_CALLGRIND_WINDOW:-20}"

now() { date +%s.%N; }

tray_registered() { # PID: that process's item is registered with the watcher
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
    RegisteredStatusNotifierItems 2>/dev/null | grep -q "StatusNotifierItem-$1-1"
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
  [ "${BENCH_THREADS:-0}" = 0 ] || thread_breakdown "$1" "$2" "$before" "$after" >&2
  awk -v seconds="$2" 'NR == FNR {start[$1] = $2; next}
       ($1 in start) {sum += $2 - start[$1]} END {print sum / seconds}' \
    <(echo "$before") <(echo "$after")
}

# BENCH_THREADS=1: which threads the wake-ups came from, busiest first.
thread_breakdown() { # PID SECONDS BEFORE AFTER
  local tid
  awk -v seconds="$2" 'NR == FNR {start[$1] = $2; next}
       ($1 in start) && $2 > start[$1] {printf "%s %.1f\n", $1, ($2 - start[$1]) / seconds}' \
    <(echo "$3") <(echo "$4") | sort -k2 -gr | while read -r tid rate; do
      echo "  $1 thread $tid $(cat "/proc/$1/task/$tid/comm" 2>/dev/null): $rate/s"
    done
}

launch() { # launch NAME READY_PREDICATE TIMEOUT COMMAND...: sets launched_pid, launched_at
  local name="$1" ready="$2" timeout="$3"; shift 3
  local start deadline
  start=$(now)
  "$@" >"$DESKTOP_SESSION_DIR/bench-$name.log" 2>&1 &
  launched_pid=$!
  deadline=$((SECONDS + timeout))
  until "$ready" "$launched_pid"; do
    kill -0 "$launched_pid" 2>/dev/null || { echo "bench: $name exited early" >&2; return 1; }
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "bench: $name not ready after ${timeout}s" >&2
      stop "$launched_pid"
      return 1
    fi
    sleep 0.02
  done
  launched_at=$(echo "$(now) - $start" | bc -l)
}

stop() { kill -TERM "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

measure() { # measure NAME READY_PREDICATE COMMAND...
  local name="$1" ready="$2"; shift 2
  launch "$name" "$ready" "${BENCH_READY_TIMEOUT:-60}" "$@" || return 1
  local pid="$launched_pid" start="$launched_at"
  sleep "$settle"
  local pss wake
  pss=$(pss_kib "$pid")
  wake=$(wakeups_per_second "$pid" "$window")
  local show
  show=$(show_seconds "$name" "$pid")
  stop "$pid"
  echo "$name $start $pss $wake $show"
}

tray_label() { # PID: the item's label (the timer's title), as gdbus prints it
  gdbus call --session --dest "org.kde.StatusNotifierItem-$1-1" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem XAyatanaLabel 2>/dev/null
}

start_timer() { # PID SCRIPT_FOLDER TIMEOUT: hands the page a running timer, then checks that it ticks
  local pid="$1" folder="$2" deadline=$((SECONDS + $3))
  # The timer started 65 s ago, so the title reads 0:01 with its colon blinking.
  echo "await window.__TESSARY_IPC__.invoke('set_tray_timer', {timer: {startedAtMs: Date.now() - 65000, pausedSeconds: 0}}); return true;" \
    >"$folder/timer.partial"
  mv "$folder/timer.partial" "$folder/timer.js"
  until [ -e "$folder/timer.result" ]; do
    if [ -e "$folder/timer.error" ]; then
      echo "bench: set_tray_timer failed: $(cat "$folder/timer.error")" >&2; return 1
    fi
    kill -0 "$pid" 2>/dev/null || { echo "bench: the host exited before its timer ran" >&2; return 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "bench: the page never took the timer" >&2; return 1; }
    sleep 0.1
  done
  # Ticking: within a few seconds the label takes two different non-empty values.
  local labels="" label
  deadline=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$deadline" ]; do
    label=$(tray_label "$pid")
    case "$label" in "('',)"|"(<''>,)"|"") ;; *) labels=$(printf '%s\n%s' "$labels" "$label" | sed '/^$/d' | sort -u) ;; esac
    [ "$(echo "$labels" | grep -c .)" -ge 2 ] && return 0
    sleep 0.1
  done
  echo "bench: the timer's title does not tick (labels seen: ${labels:-none})" >&2
  return 1
}

# The item's label signals, timestamped, for counting the ticks that changed
# the title: ours are the only items in this session.
watch_labels() { # FILE: starts dbus-monitor, sets monitor_pid
  dbus-monitor --session "type='signal',interface='org.kde.StatusNotifierItem',member='XAyatanaNewLabel'" \
    >"$1" 2>/dev/null &
  monitor_pid=$!
  sleep 0.5
}

labels_between() { # FILE START END: label signals sent in [START, END] (epoch seconds)
  awk -v from="$2" -v to="$3" '/^signal / {
      for (i = 1; i <= NF; i++) if ($i ~ /^time=/) { t = substr($i, 6) + 0; if (t >= from && t <= to) n++ }
    } END {print n + 0}' "$1"
}

timer_wakeups() { # HOST_TEST_BINARY: "wake-ups/s title-changes" with a running timer, popover hidden
  local folder
  folder=$(mktemp -d "$DESKTOP_SESSION_DIR/bench-timer-scripts.XXXXXX")
  TESSARY_TEST_PAGE_SCRIPTS="$folder" launch timer tray_registered "${BENCH_READY_TIMEOUT:-60}" "$1" || return 1
  local pid="$launched_pid" wake from to changes
  start_timer "$pid" "$folder" 60 || { stop "$pid"; return 1; }
  watch_labels "$DESKTOP_SESSION_DIR/bench-timer-labels.log"
  sleep "$settle"
  from=$(now)
  wake=$(wakeups_per_second "$pid" "$window")
  to=$(now)
  stop "$pid"
  stop "$monitor_pid"
  changes=$(labels_between "$DESKTOP_SESSION_DIR/bench-timer-labels.log" "$from" "$to")
  echo "$wake $changes"
}

# Instructions per wake-up: the program runs under callgrind with its
# instrumentation off (which also spares the start most of valgrind's cost);
# it is on only for the window, in which the wake-ups are counted from /proc as
# above. Valgrind follows no exec, so the WebKit children run natively and are
# not counted. Prints "instructions wake-ups title-changes".
callgrind_window() { # NAME READY_PREDICATE COMMAND...
  local name="$1" ready="$2"; shift 2
  local out="$DESKTOP_SESSION_DIR/callgrind-$name" folder="" timeout="${BENCH_CALLGRIND_TIMEOUT:-600}"
  if [ "$name" = host ]; then
    folder=$(mktemp -d "$DESKTOP_SESSION_DIR/bench-callgrind-scripts.XXXXXX")
    export TESSARY_TEST_PAGE_SCRIPTS="$folder"
  fi
  launch "callgrind-$name" "$ready" "$timeout" valgrind --tool=callgrind --instr-atstart=no \
    --trace-children=no --callgrind-out-file="$out.%p" "$@" || return 1
  local pid="$launched_pid"
  if [ -n "$folder" ]; then
    start_timer "$pid" "$folder" "$timeout" || { stop "$pid"; return 1; }
  fi
  local labels="$DESKTOP_SESSION_DIR/callgrind-$name-labels.log"
  watch_labels "$labels"
  sleep "$settle"
  local control="$DESKTOP_SESSION_DIR/callgrind-$name-control.log" from to
  callgrind_control -i on "$pid" >>"$control" 2>&1 \
    || { cat "$control" >&2; stop "$pid"; stop "$monitor_pid"; return 1; }
  local before after
  from=$(now); before=$(switches "$pid"); sleep "$cg_window"; after=$(switches "$pid"); to=$(now)
  [ "${BENCH_THREADS:-0}" = 0 ] || thread_breakdown "$pid" "$cg_window" "$before" "$after" >&2
  callgrind_control -i off "$pid" >>"$control" 2>&1 && callgrind_control -d "$pid" >>"$control" 2>&1 \
    || { cat "$control" >&2; stop "$pid"; stop "$monitor_pid"; return 1; }
  stop "$pid"
  stop "$monitor_pid"
  local wakes instructions changes
  changes=$(labels_between "$labels" "$from" "$to")
  wakes=$(awk 'NR == FNR {start[$1] = $2; next}
       ($1 in start) {sum += $2 - start[$1]} END {print sum + 0}' <(echo "$before") <(echo "$after"))
  # The dump taken at the window's end ("$out.$pid.1") holds the window's
  # costs; the one written at exit is empty, instrumentation being off again.
  instructions=$(awk '/^totals:/ {print $2}' "$out.$pid.1" 2>/dev/null)
  [ -n "$instructions" ] || { echo "bench: no callgrind dump for $name" >&2; return 1; }
  echo "$instructions $wakes $changes"
}

host_line=$(measure host tray_registered "$host_bin")
floor_line=$(measure floor floor_mapped "$floor_bin" "$dist")
read -r _ h_start h_pss h_wake h_show <<<"$host_line"
read -r _ f_start f_pss f_wake f_show <<<"$floor_line"
printf "%-28s %12s %12s %8s\n" figure host floor ratio
printf "%-28s %12.3f %12.3f %7.2fx\n" "start to ready (s)" "$h_start" "$f_start" "$(echo "$h_start / $f_start" | bc -l)"
printf "%-28s %12.3f %12.3f %7.2fx\n" "show to mapped (s)" "$h_show" "$f_show" "$(echo "$h_show / $f_show" | bc -l)"
printf "%-28s %12d %12d %7.2fx\n" "memory PSS (KiB)" "$h_pss" "$f_pss" "$(echo "$h_pss / $f_pss" | bc -l)"
wake_line() { # LABEL HOST FLOOR: a floor that never wakes has no ratio, so the difference instead
  if [ "$(echo "$3 > 0" | bc -l)" -eq 1 ]; then
    printf "%-28s %12.1f %12.1f %7.2fx\n" "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
  else
    printf "%-28s %12.1f %12.1f   +%.1f/s\n" "$1" "$2" "$3" "$2"
  fi
}
wake_line "idle wake-ups (per s)" "$h_wake" "$f_wake"

[ -n "$test_bin" ] && [ -x "$test_bin" ] || exit 0
if timer=$(timer_wakeups "$test_bin"); then
  read -r t_wake t_changes <<<"$timer"
  wake_line "timer wake-ups (per s)" "$t_wake" "$f_wake"
  # The ticker's own share: title changes (label signals) in the same window.
  if [ "$t_changes" -gt 0 ]; then
    printf "  (%ss window: %s title changes, %.1f wake-ups per title change)\n" \
      "$window" "$t_changes" "$(echo "$t_wake * $window / $t_changes" | bc -l)"
  fi
else
  printf "%-28s %12s %12s %8s\n" "timer wake-ups (per s)" "-" "-" "-"
fi

[ "${BENCH_CALLGRIND:-1}" != 0 ] || exit 0
h_ir=0 h_wakes=0 h_changes=0 f_ir=0 f_wakes=0
h_cg=$(callgrind_window host tray_registered "$test_bin") && read -r h_ir h_wakes h_changes <<<"$h_cg"
f_cg=$(callgrind_window floor floor_mapped "$floor_bin" "$dist") && read -r f_ir f_wakes _ <<<"$f_cg"
if [ "$h_wakes" -gt 0 ] && [ "$f_wakes" -gt 0 ] && [ "$h_ir" -gt 0 ] && [ "$f_ir" -gt 0 ]; then
  h_ipw=$(echo "$h_ir / $h_wakes" | bc -l); f_ipw=$(echo "$f_ir / $f_wakes" | bc -l)
  printf "%-28s %12.0f %12.0f %7.2fx\n" "instructions per wake-up" "$h_ipw" "$f_ipw" "$(echo "$h_ipw / $f_ipw" | bc -l)"
else
  printf "%-28s %12s %12s %8s\n" "instructions per wake-up" "-" "-" "-"
fi
# What the figure is made of: instructions and wake-ups in each callgrind window.
printf "  (callgrind, %ss window: host %s Ir / %s wake-ups, floor %s Ir / %s wake-ups)\n" \
  "$cg_window" "$h_ir" "$h_wakes" "$f_ir" "$f_wakes"
if [ "$h_changes" -gt 0 ]; then
  printf "  (host: %s title changes in that window, %.0f Ir per title change)\n" \
    "$h_changes" "$(echo "$h_ir / $h_changes" | bc -l)"
fi
