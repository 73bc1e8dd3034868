"""What users run, measured: the shipped program signed in as the demo user
with a timer running on the local stand-in, beside the floor program
(floor/floor_window.c) measured the same way in the same run. Runs inside
scripts/desktop-session, which leaves WebKit's compositing off; each round
measures the program with compositing at WebKit's default and off.

Per round and variant:
  start -> item registered   (floor: window mapped)
  start -> page ready        the tray title shows the running timer (floor: page loaded)
  click -> popover shown     Activate -> window mapped and its first frame on screen
                             (floor: map -> same)
  PSS / USS after the first open and after 20 opens, all processes of the tree
  wake-ups per second per process (app, web, network) over BENCH_SECONDS,
  popover hidden
  CPU % of one core over BENCH_CPU_SECONDS, all processes, popover hidden

BENCH_ROUNDS (default 5), BENCH_SECONDS (60) and BENCH_CPU_SECONDS (300) make a
quick development run; the defaults are the honest one.
Usage: scripts/desktop-session python3 host/bench/signed_in.py PROGRAM FLOOR DIST"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))

import desktop_support as desk  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
WAKE_SECONDS = float(os.environ.get("BENCH_SECONDS", "60"))
CPU_SECONDS = float(os.environ.get("BENCH_CPU_SECONDS", "300"))
OPENS = 20
TIMER_LABEL = re.compile("^[0-9]+[:\u2008][0-9]{2}$")
FLOOR_TITLE = "tessary-bench-floor"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def log(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


# ---- processes --------------------------------------------------------------

def children(pid):
    try:
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    except OSError:
        return []
    return [int(p) for p in out.split()]


def tree(pid):
    found = [pid]
    for child in children(pid):
        found += tree(child)
    return found


def role(pid):
    """app, web or network for our processes; other helpers (bwrap, dbus proxy) count as app."""
    try:
        command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return "app"
    if command.endswith("WebKitWebProcess"):
        return "web"
    if command.endswith("WebKitNetworkProcess"):
        return "network"
    return "app"


def voluntary_switches(pid):
    """{thread id: voluntary context switches} of one process."""
    counts = {}
    for status in Path(f"/proc/{pid}/task").glob("*/status"):
        try:
            for line in status.read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    counts[int(status.parent.name)] = int(line.split()[1])
        except OSError:
            pass
    return counts


def switches_by_thread(pid):
    """{(role, thread id): count} over the whole tree."""
    counts = {}
    for member in tree(pid):
        kind = role(member)
        for tid, count in voluntary_switches(member).items():
            counts[(kind, tid)] = count
    return counts


def cpu_seconds(pid):
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def memory_kib(pid):
    """(PSS, USS) of one process from smaps_rollup."""
    values = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                values[parts[0][:-1]] = int(parts[1])
    except OSError:
        return 0, 0
    return values.get("Pss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


def memory_of(pid):
    pss = uss = 0
    for member in tree(pid):
        p, u = memory_kib(member)
        pss += p
        uss += u
    return pss / 1024, uss / 1024


def by_role(pid, read):
    totals = {"app": 0, "web": 0, "network": 0}
    for member in tree(pid):
        totals[role(member)] += read(member)
    return totals


def idle_figures(pid):
    """Wake-ups per second per role over WAKE_SECONDS, CPU % over CPU_SECONDS (the
    wake-up window is the first part of the CPU window)."""
    cpu_before = sum(by_role(pid, cpu_seconds).values())
    wake_before = switches_by_thread(pid)
    start = time.monotonic()
    time.sleep(WAKE_SECONDS)
    wake_after = switches_by_thread(pid)
    wake_span = time.monotonic() - start
    time.sleep(max(0.0, CPU_SECONDS - WAKE_SECONDS))
    cpu_after = sum(by_role(pid, cpu_seconds).values())
    cpu_span = time.monotonic() - start
    # Threads alive through the whole window; one that ended took its count along.
    wakes = {"app": 0.0, "web": 0.0, "network": 0.0}
    for key, count in wake_after.items():
        if key in wake_before:
            wakes[key[0]] += (count - wake_before[key]) / wake_span
    return wakes, 100.0 * (cpu_after - cpu_before) / cpu_span


# ---- windows ------------------------------------------------------------------

def mapped_window(title, width=None):
    for wid in desk.x_windows_named(title):
        info = desk.x_window_info(wid)
        if info["mapped"] and (width is None or info["width"] == width):
            return wid
    return None


def painted(wid):
    """The window shows more than one colour: the page's first frame is on screen."""
    out = subprocess.run(["import", "-window", str(wid), "-resize", "36x54!", "-format", "%k", "info:"],
                         capture_output=True, text=True).stdout.strip()
    return out.isdigit() and int(out) > 1


def shown_seconds(show, hide, title):
    """Seconds from `show` to the window being mapped and painted; then hidden again."""
    start = time.monotonic()
    show()
    wid = desk.wait_until(lambda: mapped_window(title), 10, interval=0.002, what=f"{title} to map")
    desk.wait_until(lambda: painted(wid), 10, interval=0.002, what=f"{title} to paint")
    seconds = time.monotonic() - start
    hide(wid)
    desk.wait_until(lambda: not mapped_window(title), 10, interval=0.01, what=f"{title} to hide")
    time.sleep(0.3)
    return seconds


# ---- the two programs --------------------------------------------------------

class Host:
    name = "host"

    def __init__(self, binary, env):
        self.binary, self.env = binary, env

    def launch(self):
        start = time.monotonic()
        self.app = desk.App(binary=self.binary, env=self.env)
        desk.wait_until(self.app.registered, 60, interval=0.002,
                        what="the item's registration")
        registered = time.monotonic() - start
        desk.wait_until(lambda: TIMER_LABEL.match(self.label()), 60, interval=0.005,
                        what="the running timer in the tray title")
        ready = time.monotonic() - start
        self.pid = self.app.proc.pid
        return registered, ready

    def label(self):
        try:
            return str(self.app.item("XAyatanaLabel"))
        except Exception:  # not exported yet
            return ""

    def show(self):
        self.app.click("Activate", 600, 10)

    def hide(self, _wid):
        self.app.click("Activate", 600, 10)

    def open_once(self):
        return shown_seconds(self.show, self.hide, desk.TITLE)

    def stop(self):
        self.app.stop()


class Floor:
    name = "floor"

    def __init__(self, binary, dist, env):
        self.binary, self.dist, self.env = binary, dist, env

    def launch(self):
        self.log_path = Path(tempfile.mkstemp(prefix="floor-", dir=desk.SCRATCH)[1])
        start = time.monotonic()
        self.proc = subprocess.Popen([str(self.binary), str(self.dist)], env={**os.environ, **self.env},
                                     stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        desk.wait_until(lambda: mapped_window(FLOOR_TITLE), 60, interval=0.002, what="the floor window")
        mapped = time.monotonic() - start
        desk.wait_until(lambda: "page loaded" in self.log_path.read_text(), 60, interval=0.005,
                        what="the floor's page")
        ready = time.monotonic() - start
        self.wid = mapped_window(FLOOR_TITLE)
        # Hidden like the popover between opens.
        subprocess.run(["xdotool", "windowunmap", "--sync", str(self.wid)], check=True)
        time.sleep(0.3)
        return mapped, ready

    def open_once(self):
        return shown_seconds(lambda: subprocess.run(["xdotool", "windowmap", str(self.wid)], check=True),
                             lambda wid: subprocess.run(["xdotool", "windowunmap", "--sync", str(wid)],
                                                        check=True),
                             FLOOR_TITLE)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def measure(program):
    registered, ready = program.launch()
    time.sleep(3)
    show = [program.open_once()]
    time.sleep(2)
    first_pss, first_uss = memory_of(program.pid)
    for _ in range(OPENS - 1):
        show.append(program.open_once())
    time.sleep(2)
    many_pss, many_uss = memory_of(program.pid)
    return {"registered": registered, "ready": ready, "show": statistics.median(show),
            "first_pss": first_pss, "first_uss": first_uss, "many_pss": many_pss, "many_uss": many_uss,
            "program": program}


def idle(measured):
    wakes, cpu = idle_figures(measured["program"].pid)
    measured.update({"wake_app": wakes["app"], "wake_web": wakes["web"], "wake_net": wakes["network"],
                     "wake_all": sum(wakes.values()), "cpu": cpu})
    measured["program"].stop()
    del measured["program"]
    return measured


# ---- sign-in ------------------------------------------------------------------

def sign_in(binary, demo):
    """Signs the demo user in once (the session stays in this desktop's data
    folder for every later start) and leaves one timer running on the stand-in."""
    opened = Path(os.environ["DESKTOP_SESSION_DIR"]) / "opened-urls"
    os.environ["TESSARY_OPENED_URLS"] = str(opened)
    subprocess.run([str(REPO / "scripts/lib/register-desktop-entry"), str(binary)], check=True)
    subprocess.run([str(REPO / "scripts/lib/register-capture-browser")], check=True)
    browser = ["node", str(REPO / "e2e/lib/web-browser.mjs")]
    app = desk.App(binary=binary)
    try:
        app.wait_registered(60)
        app.click("Activate", 600, 10)
        wid = desk.wait_until(lambda: mapped_window(desk.TITLE, 360), 30, what="the popover")
        time.sleep(3)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=False)
        subprocess.run(["xdotool", "key", "--window", str(wid), "Tab", "Return"], check=True)
        url = desk.wait_until(lambda: opened.exists() and opened.read_text().strip().splitlines()[-1], 30,
                              what="the sign-in page in the browser")
        link = subprocess.run([*browser, "sign-in", url, demo["email"], demo["password"]],
                              capture_output=True, text=True, check=True).stdout.strip()
        subprocess.run(["xdg-open", link], check=True)
        time.sleep(3)
        # A timer left running by an earlier run is stopped first: the new one starts at 0:00.
        subprocess.run([*browser, "timer", "stop", demo["email"], demo["password"]], capture_output=True)
        subprocess.run([*browser, "timer", "start", demo["email"], demo["password"]],
                       capture_output=True, text=True, check=True)

        def label():
            try:
                return str(app.item("XAyatanaLabel"))
            except Exception:
                return ""
        desk.wait_until(lambda: TIMER_LABEL.match(label()), 60, what="the timer in the tray title")
    finally:
        app.stop()


# ---- report -------------------------------------------------------------------

FIGURES = [
    # key, label, unit format, target text
    ("wake_all", "wake-ups per second, all processes", "{:.1f}", "<= 10"),
    ("wake_app", "  app", "{:.1f}", ""),
    ("wake_web", "  web process", "{:.1f}", ""),
    ("wake_net", "  network process", "{:.1f}", ""),
    ("cpu", "CPU % of one core, all processes", "{:.2f}", "<= 0.2"),
    ("first_pss", "PSS after the first open (MB)", "{:.0f}", "<= 120"),
    ("first_uss", "USS after the first open (MB)", "{:.0f}", ""),
    ("many_pss", f"PSS after {OPENS} opens (MB)", "{:.0f}", ""),
    ("many_uss", f"USS after {OPENS} opens (MB)", "{:.0f}", ""),
    ("registered", "start -> item registered (s)", "{:.3f}", "<= 0.12"),
    ("ready", "start -> page ready (s)", "{:.3f}", "unchanged"),
    ("show", "click -> popover painted (s)", "{:.3f}", ""),
]


def spread(values, fmt):
    values = sorted(values)
    return "/".join(fmt.format(v) for v in (values[0], statistics.median(values), values[-1]))


def report(results):
    print(f"{ROUNDS} rounds, wake-ups over {WAKE_SECONDS:g} s, CPU over {CPU_SECONDS:g} s, "
          f"timer running, popover hidden; min/median/max")
    print("floor: start -> item registered is its window mapped; page ready its page loaded")
    for variant, rounds in results.items():
        print(f"--- compositing {variant}")
        print(f"{'figure':38} {'host':>22} {'floor':>22} {'ratio':>7}  target")
        for key, label, fmt, target in FIGURES:
            host = [r["host"][key] for r in rounds]
            floor = [r["floor"][key] for r in rounds]
            fm = statistics.median(floor)
            ratio = f"{statistics.median(host) / fm:6.2f}x" if fm > 0 else "      -"
            print(f"{label:38} {spread(host, fmt):>22} {spread(floor, fmt):>22} {ratio:>7}  {target}")
    sys.stdout.flush()


def main():
    binary, floor_binary, dist = (Path(a) for a in sys.argv[1:4])
    demo = json.loads((REPO / "config" / "local.json").read_text())["localBackend"]["demoUsers"][0]
    log("signing the demo user in and starting a timer")
    sign_in(binary, demo)
    variants = {"default": {"WEBKIT_DISABLE_COMPOSITING_MODE": ""}, "off": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}}
    results = {name: [] for name in variants}
    for number in range(1, ROUNDS + 1):
        for name, env in variants.items():
            log(f"round {number}/{ROUNDS}, compositing {name}")
            if env["WEBKIT_DISABLE_COMPOSITING_MODE"]:
                os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
            else:
                os.environ.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
            # Start-up and opens one after the other; the idle windows side by side.
            host = measure(Host(binary, {}))
            floor = measure(Floor(floor_binary, dist, {}))
            host_idle, floor_idle = idle_pair(host, floor)
            results[name].append({"host": host_idle, "floor": floor_idle})
    report(results)
    return 0


def idle_pair(host, floor):
    """Both programs idle in the same window, so the machine's load falls on both alike."""
    out = {}
    threads = [threading.Thread(target=lambda k=k, m=m: out.__setitem__(k, idle(m)))
               for k, m in (("host", host), ("floor", floor))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return out["host"], out["floor"]


if __name__ == "__main__":
    sys.exit(main())
