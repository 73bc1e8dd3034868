"""What our item costs the tray host: GNOME Shell 43 with its AppIndicator
extension on X11, started as the desktop matrix starts it (host/tests/matrix),
with the test build signed in as the matrix signs it in. Runs inside
`scripts/desktop-session --bare`.

Windows of BENCH_TRAY_SECONDS (default 30) each, the popover hidden:
  shell alone                before our program starts
  item, no timer             our item in the top bar, its label empty
  shell's clock text, 2/s    the same, with the shell's own clock label in the
                             top bar changing as our title does (separator and
                             U+2008 in turn, twice a second): what the shell
                             charges for any label change, whoever sends it
  shell's clock redrawn, 2/s (BENCH_DETAILS=1) the clock only repainted, its
                             text unchanged: the frame without the relayout
  our timer running          a running timer, its title blinking in our label
and for each gnome-shell's CPU % of one core (utime + stime of all its threads
from /proc/PID/stat), its wake-ups per second (voluntary and involuntary
context switches of the threads alive through the window), the frames it drew
per second, and the threads that woke most (llvmpipe-N are Mesa's software
renderer drawing the frames). The timer's window also counts the label
changes we sent. Figures only, never pass/fail.
Usage: scripts/desktop-session --bare python3 host/bench/tray_host.py"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "matrix"))
os.environ.setdefault("MATRIX_VARIANT", "x11")

import gnome_test  # noqa: E402
import matrix_support as mx  # noqa: E402
from matrix_support import desk  # noqa: E402

SECONDS = float(os.environ.get("BENCH_TRAY_SECONDS", "30"))
DETAILS = os.environ.get("BENCH_DETAILS", "0") != "0"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def log(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def switches(pid):
    """{thread id: (name, voluntary + involuntary context switches)}."""
    counts = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            fields = dict(line.split(":\t", 1) for line in (task / "status").read_text().splitlines()
                          if ":\t" in line)
        except OSError:
            continue  # the thread ended meanwhile
        counts[task.name] = (fields["Name"].strip(), int(fields["voluntary_ctxt_switches"])
                             + int(fields["nonvoluntary_ctxt_switches"]))
    return counts


# Frames the shell has drawn since this was first evaluated.
FRAMES = """
if (global._benchFrames === undefined) {
  global._benchFrames = 0;
  global.stage.connect('after-paint', () => global._benchFrames++);
}
global._benchFrames
"""


def window(pid, name, labels=None):
    """A row of figures of the shell over SECONDS: CPU %, wake-ups/s, frames/s,
    {thread name: wake-ups/s}, label changes/s (when counted)."""
    frames_before = gnome_test.shell_eval(FRAMES)
    cpu_before, wake_before, start = cpu_seconds(pid), switches(pid), time.monotonic()
    time.sleep(SECONDS)
    cpu_after, wake_after = cpu_seconds(pid), switches(pid)
    span = time.monotonic() - start
    frames = (gnome_test.shell_eval(FRAMES) - frames_before) / span
    threads = {}
    for tid, (thread, count) in wake_after.items():
        if tid in wake_before:  # alive throughout: one that ended took its count along
            threads[thread] = threads.get(thread, 0.0) + (count - wake_before[tid][1]) / span
    return {"name": name, "cpu": 100.0 * (cpu_after - cpu_before) / span, "wakes": sum(threads.values()),
            "frames": frames, "threads": threads, "labels": labels}


# The shell's own clock label in the top bar, every half second: "text" gives
# it its separator (U+2236 in GNOME's clock) and U+2008 in turn, as our title
# does; "redraw" only repaints it, the text unchanged; "stop" gives it its own
# text back.
SHELL_CLOCK = """
const {GLib} = imports.gi;
const clock = imports.ui.main.panel.statusArea.dateMenu._clockDisplay;
const mode = %s;
if (global._benchClock) {
  GLib.source_remove(global._benchClock);
  delete global._benchClock;
  clock.text = global._benchClockText;
}
if (mode !== 'stop') {
  global._benchClockText = clock.text;
  let on = true;
  global._benchClock = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 500, () => {
    on = !on;
    if (mode === 'text')
      clock.text = on ? global._benchClockText : global._benchClockText.replace(/[:\\u2236]/, '\\u2008');
    else
      clock.queue_redraw();
    return GLib.SOURCE_CONTINUE;
  });
}
true
"""


def shell_clock_window(pid, mode, name):
    gnome_test.shell_eval(SHELL_CLOCK % json.dumps(mode))
    try:
        time.sleep(2)
        return window(pid, name, 2.0 if mode == "text" else None)
    finally:
        gnome_test.shell_eval(SHELL_CLOCK % json.dumps("stop"))


def indicator(app):
    """Our indicator in the top bar as the shell has it, or None."""
    found = gnome_test.shell_eval(gnome_test.FIND_INDICATOR % json.dumps(app.unique_name()))
    return found[0] if found else None


def blinking(app):
    """The shell draws the running timer, and its label changes within a few seconds."""
    seen = set()
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        seen.update(t for t in (indicator(app) or {}).get("labels", []) if mx.TIMER_LABEL.match(t))
        if len(seen) >= 2:
            return True
        time.sleep(0.1)
    log(f"the timer's label does not blink in the top bar (seen: {sorted(seen) or 'none'})")
    return False


def label_changes(path, start, end):
    """Our label signals, timestamped by dbus-monitor, sent in [start, end] (epoch seconds)."""
    count = 0
    for line in path.read_text(errors="replace").splitlines():
        if line.startswith("signal "):
            stamp = next((f[5:] for f in line.split() if f.startswith("time=")), None)
            if stamp and start <= float(stamp) <= end:
                count += 1
    return count


def main():
    shell = gnome_test.Gnome
    shell.procs = mx.Processes()
    # What the matrix's setUpClass keeps for its teardown to put back.
    shell.session_display = os.environ["DISPLAY"]
    os.environ["MATRIX_STATE_DIR"] = tempfile.mkdtemp(prefix="tray-host-", dir=mx.SCRATCH)
    rows = []
    try:
        try:
            shell.start_host()
        except Exception as failure:
            log(f"GNOME Shell did not start: {failure}\n{shell.procs.logs()}")
            return 1
        shell_pid = next(p.pid for name, p, _ in shell.procs.started if name == "gnome-shell")
        time.sleep(3)
        rows.append(window(shell_pid, "shell alone"))
        shell.app = app = mx.flows.signed_in_app(state_dir=Path(os.environ["MATRIX_STATE_DIR"]))
        desk.wait_until(lambda: (indicator(app) or {}).get("visible"), 30,
                        what="our item in the top bar")
        time.sleep(3)
        rows.append(window(shell_pid, "item, no timer"))
        rows.append(shell_clock_window(shell_pid, "text", "shell's clock text, 2/s"))
        if DETAILS:
            rows.append(shell_clock_window(shell_pid, "redraw", "shell's clock redrawn, 2/s"))
        mx.flows.page(app, mx.flows.START_TIMER)
        app.invoke("hide_popover")
        if not blinking(app):
            return 1
        monitor_log = Path(mx.SCRATCH) / "tray-host-labels.log"
        with open(monitor_log, "wb") as out:
            monitor = subprocess.Popen(["dbus-monitor", "--session", "type='signal',interface='org.kde."
                                        "StatusNotifierItem',member='XAyatanaNewLabel'"], stdout=out,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            time.sleep(3)
            start = time.time()
            timer = window(shell_pid, "our timer running")
            end = time.time()
        finally:
            desk.stop_group(monitor)
        timer["labels"] = label_changes(monitor_log, start, end) / (end - start)
        rows.append(timer)
    finally:
        shell.tearDownClass()

    print(f"GNOME Shell 43 + AppIndicator, X11 (Xvfb, Mesa llvmpipe), {SECONDS:.0f} s windows, popover hidden")
    print(f"{'gnome-shell':34s} {'CPU %':>6s} {'wake-ups/s':>10s} {'frames/s':>8s} {'labels/s':>8s}"
          "  busiest threads (wake-ups/s)")
    for row in rows:
        busiest = sorted(row["threads"].items(), key=lambda kv: -kv[1])[:4]
        labels = "" if row["labels"] is None else f"{row['labels']:.1f}"
        print(f"{row['name']:34s} {row['cpu']:6.2f} {row['wakes']:10.1f} {row['frames']:8.1f} {labels:>8s}  "
              + ", ".join(f"{thread} {rate:.1f}" for thread, rate in busiest))
    base = rows[1]
    for row in rows[2:]:
        print(f"{'extra: ' + row['name']:34s} {row['cpu'] - base['cpu']:+6.2f} "
              f"{row['wakes'] - base['wakes']:+10.1f} {row['frames'] - base['frames']:+8.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
