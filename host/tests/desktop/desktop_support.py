"""Helpers for the desktop tests: start the real program inside the private
desktop of scripts/desktop-session, read its StatusNotifierItem over D-Bus,
inspect its windows with xdotool/xwininfo and drive its page through the
test build's page-script folder."""

import json
import os
import re
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

APP_ID = "com.tessary.vodivuved.desktop"
TITLE = "Tessary Vodivuved"
ITEM_IFACE = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"

BUILD = Path(os.environ.get("TESSARY_BUILD_DIR", "build"))
REPO = Path(os.environ.get("TESSARY_REPO_ROOT", "."))
SHIPPED_BINARY = Path(os.environ.get("TESSARY_BINARY", REPO / "build" / "tessary-vodivuved"))
TEST_BINARY = Path(os.environ.get("TESSARY_TEST_BINARY", "tessary-vodivuved-test-hooks"))
ARTIFACTS = REPO / "test-artifacts"
# More than GTK's default double-click time (400 ms): two clicks this far apart
# are two gestures.
SEPARATE_CLICKS_S = 0.5
# The popover page's layout, as a page script answers it: its viewport, its
# document's height, and whatever ends below the viewport outside a list that
# scrolls (cut off for the user).
PAGE_LAYOUT = """
const scrolls = (e) => e && (['auto', 'scroll'].includes(getComputedStyle(e).overflowY) || scrolls(e.parentElement));
const cut = [...document.body.querySelectorAll('*')].filter(
  (e) => e.getBoundingClientRect().bottom > innerHeight + 0.5 && !scrolls(e.parentElement));
return {width: innerWidth, height: innerHeight, ratio: devicePixelRatio,
        page: document.documentElement.scrollHeight,
        cut: cut.map((e) => e.tagName + ' ' + (e.textContent || '').slice(0, 30))};
""".strip()
# Scratch files live in the session's folder, which the session removes.
SCRATCH = os.environ.get("DESKTOP_SESSION_DIR")
# The idle tests run the test build with a minute of this many seconds, so
# the shortest idle setting does not take a real minute of no input.
TEST_MINUTE = 5
TEST_MINUTE_ENV = {"TESSARY_TEST_MINUTE_MS": str(TEST_MINUTE * 1000)}
# Past the shortest idle setting: on a loaded machine a poll or the
# compositor's timer may come a few seconds late.
IDLE_WAIT = TEST_MINUTE + 4


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def settle(get, ok, timeout):
    """Polls get() until ok(value) or the timeout; answers the last value."""
    deadline = time.monotonic() + timeout
    value = get()
    while not ok(value) and time.monotonic() < deadline:
        time.sleep(0.05)
        value = get()
    return value


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None, timeout_ms=5000):
    result = bus().call_sync(dest, path, iface, method, args, reply and GLib.VariantType(reply),
                             Gio.DBusCallFlags.NONE, timeout_ms, None)
    return result.unpack() if result is not None else None


def registered_items():
    try:
        (items,) = call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), "(v)")
        return list(items)
    except GLib.Error:
        return []


def name_owner(name):
    """The unique name owning `name`, or None."""
    try:
        (unique,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")
        return unique
    except GLib.Error:
        return None


def listed(*names):
    """Whether the watcher lists an item under one of `names`: watchers keep
    the well-known name, the unique name (an item registered by object path)
    or either followed by the object path (GNOME joins them with an "@")."""
    wanted = {name for name in names if name}
    return any(item in wanted or re.split("@?/", item, maxsplit=1)[0] in wanted for item in registered_items())


def item_listed(bus_name):
    """Whether the item that owns the well-known `bus_name` is on the watcher."""
    return listed(bus_name, name_owner(bus_name))


def name_has_owner(name):
    (owned,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")
    return owned


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie no longer runs; only its parent can reap it.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def x_window_info(wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
    fields = {}
    for key, pattern in {"x": r"Absolute upper-left X:\s+(-?\d+)", "y": r"Absolute upper-left Y:\s+(-?\d+)",
                         "width": r"Width:\s+(\d+)", "height": r"Height:\s+(\d+)"}.items():
        match = re.search(pattern, out)
        fields[key] = int(match.group(1)) if match else None
    match = re.search(r"Map State:\s+(\w+)", out)
    fields["mapped"] = bool(match) and match.group(1) == "IsViewable"
    return fields


def x_windows_named(name):
    out = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(name)}$"],
                         capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def tray_host_windows():
    out = subprocess.run(["xdotool", "search", "--class", "gtk-sni-tray-standalone"],
                         capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def stop_group(proc):
    """Ends a process started with start_new_session=True, with its helpers:
    TERM to its group, KILL if it lingers."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        pass


class App:
    """One running instance of the program; stopped by its own PID."""

    def __init__(self, binary=SHIPPED_BINARY, page_scripts=False, args=(), env=None):
        self.binary = Path(binary)
        self.scripts = Path(tempfile.mkdtemp(prefix="page-scripts-", dir=SCRATCH)) if page_scripts else None
        # A None in `env` takes the variable away.
        env = {k: v for k, v in {**os.environ, **(env or {})}.items() if v is not None}
        if self.scripts:
            env["TESSARY_TEST_PAGE_SCRIPTS"] = str(self.scripts)
        self.log_path = Path(tempfile.mkstemp(prefix="app-", suffix=".out", dir=SCRATCH)[1])
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([str(self.binary), *args], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.bus_name = f"org.kde.StatusNotifierItem-{self.proc.pid}-1"
        self._script_no = 0
        self._last_click = 0.0

    def unique_name(self):
        return name_owner(self.bus_name)

    def registered(self):
        """Whether the watcher lists the program's item."""
        return item_listed(self.bus_name)

    def wait_registered(self, timeout=20):
        wait_until(lambda: self.registered() or self._died(), timeout,
                   what="the item's registration with the watcher")
        assert self.proc.poll() is None, \
            f"program ended early with status {self.proc.returncode}: {self.output()}"

    def wait_page_bridge(self, timeout=20):
        """Registered with the watcher, and the page's bridge answering scripts."""
        self.wait_registered(timeout)
        wait_until(lambda: self.run_page_script("return !!window.__TESSARY_IPC__;"), 10,
                   what="the bridge in the page")

    def _died(self):
        return self.proc.poll() is not None

    def output(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def item(self, prop):
        (value,) = call(self.bus_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (ITEM_IFACE, prop)), "(v)")
        return value

    def click(self, method, x, y, separate=True):
        """A click the tray host reports. Clicks closer than the desktop's
        double-click time are one gesture: unless `separate` is False, a
        click waits until it is a click of its own."""
        if separate:
            time.sleep(max(0.0, self._last_click + SEPARATE_CLICKS_S - time.monotonic()))
        call(self.bus_name, "/StatusNotifierItem", ITEM_IFACE, method, GLib.Variant("(ii)", (x, y)))
        self._last_click = time.monotonic()

    def launch_again(self, *args):
        """Starts the program once more, as the application menu would: the
        second process hands its command line to this one and ends."""
        second = subprocess.run([str(self.binary), *args], capture_output=True, timeout=30)
        assert second.returncode == 0, second.stderr.decode(errors="replace")

    def popover(self):
        """The popover's X window: the 360-wide toplevel titled like the program."""
        def find():
            for wid in x_windows_named(TITLE):
                info = x_window_info(wid)
                if info["width"] == 360 and info["height"] == 540:
                    return wid
            return None
        return wait_until(find, 10, what="the popover window")

    def start_page_script(self, body):
        """Hands `body` to the page as an async function; answers its name."""
        assert self.scripts, "start the App with page_scripts=True"
        self._script_no += 1
        name = f"s{self._script_no:03d}"
        partial = self.scripts / f"{name}.partial"
        partial.write_text(body)
        partial.rename(self.scripts / f"{name}.js")
        return name

    def run_page_script(self, body, timeout=10):
        """Runs `body` as an async function in the page; answers its JSON value."""
        return self.page_script_result(self.start_page_script(body), timeout)

    def page_script_result(self, name, timeout=10):
        result = self.scripts / f"{name}.result"
        error = self.scripts / f"{name}.error"
        wait_until(lambda: result.exists() or error.exists(), timeout, what=f"page script {name}")
        if error.exists():
            raise AssertionError(f"page script failed: {error.read_text()}")
        return json.loads(result.read_text())

    def invoke(self, cmd, args=None):
        """One bridge call as the page makes it: {"ok": value} or {"err": text}."""
        script = ("try { return {ok: await window.__TESSARY_IPC__.invoke(%s, %s)}; }"
                  " catch (e) { return {err: String(e)}; }") % (json.dumps(cmd), json.dumps(args or {}))
        return self.run_page_script(script)

    def wait_exit(self, timeout=10):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.log.closed:
            return
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # A later instance must become the primary one again.
        wait_until(lambda: not name_has_owner(APP_ID), 10, what="the application name to vanish")
        self.log.close()


def tray_pid_file():
    return Path(os.environ["DESKTOP_SESSION_DIR"]) / "tray.pid"


def stop_tray_host():
    """Stops the session's tray host, and with it the StatusNotifier watcher."""
    pid = int(tray_pid_file().read_text())
    os.kill(pid, signal.SIGTERM)
    wait_until(lambda: not process_alive(pid), 10, what="the tray host to end")
    wait_until(lambda: not name_has_owner(WATCHER), 10, what="the watcher's name to be released")


def start_tray_host():
    """Starts the session's tray host again (stopped by the session at its
    end). It now and then dies right after taking the watcher's name, a fault
    of its own: then it gets another try."""
    session = Path(os.environ["DESKTOP_SESSION_DIR"])
    for _attempt in range(3):
        with open(session / "tray-restarted.log", "ab") as log:
            tray = subprocess.Popen(os.environ["DESKTOP_SESSION_TRAY_CMD"].split(), stdout=log,
                                    stderr=subprocess.STDOUT)
        tray_pid_file().write_text(str(tray.pid))
        if wait_until(lambda: name_has_owner(WATCHER) or tray.poll() is not None, 20, what="the watcher"):
            time.sleep(1.0)
            if tray.poll() is None and name_has_owner(WATCHER):
                return tray
    raise AssertionError("the tray host did not come back: "
                         + (session / "tray-restarted.log").read_text()[-2000:])


def screenshot(name):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    path = ARTIFACTS / name
    subprocess.run(["import", "-window", "root", str(path)], check=True)
    return path


def mean_brightness(path, x, y, width, height):
    out = subprocess.run(["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)
