"""Shared support of the desktop matrix: real tray hosts from Debian's packages,
each started once inside a bare scripts/desktop-session (its own Xvfb display
and session bus), the program's test build in them, screenshots and the
measurements taken on them.

A host module subclasses HostCase: `start_host()` brings the desktop up (a
host that cannot start fails the case with its logs), `setUpClass` then
starts the program, signed in with the state kept in MATRIX_STATE_DIR."""

import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))
sys.path.insert(0, str(REPO / "e2e" / "desktop"))

import desktop_support as desk  # noqa: E402
import desktop_flows as flows  # noqa: E402

SHOTS = REPO / "test-artifacts" / "desktops"
SCRATCH = Path(os.environ.get("DESKTOP_SESSION_DIR", "/tmp"))
TIMER_LABEL = re.compile("^[0-9]+[:\u2008][0-9]{2}$")
MENU_IFACE = "com.canonical.dbusmenu"
# The icon against its panel: as much as text needs, on light and dark panels.
MIN_ICON_CONTRAST = 4.5


class Processes:
    """Processes of one host session, logged into the session folder and
    stopped again by their own PIDs, last started first."""

    def __init__(self):
        self.started = []  # (name, Popen, log path)

    def start(self, name, argv, env=None, **kwargs):
        log = SCRATCH / f"{name}.log"
        out = open(log, "ab")
        proc = subprocess.Popen(argv, env={**os.environ, **(env or {})}, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        out.close()
        self.started.append((name, proc, log))
        return proc

    def logs(self, lines=40):
        parts = []
        for name, proc, log in self.started:
            state = "running" if proc.poll() is None else f"ended with status {proc.returncode}"
            tail = log.read_text(errors="replace").splitlines()[-lines:] if log.exists() else []
            parts.append(f"--- {name} ({state}), log {log}:\n" + "\n".join(tail))
        return "\n".join(parts)

    def alive(self, name):
        return any(n == name and p.poll() is None for n, p, _ in self.started)

    def stop_all(self):
        for _, proc, _ in reversed(self.started):
            # Each process leads its own group: its helpers go with it.
            desk.stop_group(proc)
        self.started.clear()


def shot_path(name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    return SHOTS / name


def x_screenshot(name):
    path = shot_path(name)
    subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=30)
    return path


def pixels(path, x, y, width, height):
    """RGB rows of a region of a screenshot (via ImageMagick's text dump)."""
    out = subprocess.run(["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    width = len(out) // 3 // height
    return [[tuple(out[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)]
            for r in range(height)]


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = map(channel, rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def glyph_contrast(path, box):
    """Contrast between the panel behind an icon and the icon's own strongest
    pixels: the panel colour is the box's most common colour, the glyph the
    pixel farthest from it in luminance (anti-aliased edges lie between)."""
    x, y, w, h = box
    rows = pixels(path, x, y, w, h)
    counts = {}
    for row in rows:
        for px in row:
            counts[px] = counts.get(px, 0) + 1
    panel = max(counts, key=counts.get)
    glyph = max(counts, key=lambda px: abs(luminance(px) - luminance(panel)))
    return contrast(panel, glyph), panel, glyph


def differing_box(path, region, background=None, tolerance=40):
    """Bounding box (x, y, w, h) of the pixels of `region` that differ from its
    most common colour: where an icon sits on a plain panel."""
    x, y, w, h = region
    rows = pixels(path, x, y, w, h)
    if background is None:
        counts = {}
        for row in rows:
            for px in row:
                counts[px] = counts.get(px, 0) + 1
        background = max(counts, key=counts.get)
    hits = [(c, r) for r, row in enumerate(rows) for c, px in enumerate(row)
            if sum(abs(a - b) for a, b in zip(px, background)) > tolerance]
    if not hits:
        return None
    cs = [c for c, _ in hits]
    rs = [r for _, r in hits]
    return (x + min(cs), y + min(rs), max(cs) - min(cs) + 1, max(rs) - min(rs) + 1)


def text_lines(path, x0, x1, bottom, ink=0.45):
    """Centre y of each line of text between columns x0 and x1 from the top of
    the screen down to `bottom`: the rows of a menu, read from its labels (dim
    ones too) rather than guessed from its height, which separators and a top
    hidden under the bar make uneven."""
    rows = pixels(path, x0, 0, x1 - x0, bottom)
    inked = [y for y, row in enumerate(rows) if any(luminance(px) < ink for px in row)]
    # A dim label's strokes can leave a blank row or two inside its line.
    bands = []
    for y in inked:
        if bands and y - bands[-1][1] <= 4:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    return [(top + end) // 2 for top, end in bands]


def changed_box(before, after, region, fuzz="12%"):
    """Bounding box (x, y, w, h) of what differs between two screenshots in
    `region`: a window come up over a desktop that is not a plain colour."""
    x, y, w, h = region
    diff = subprocess.run(["convert", str(before), str(after), "-compose", "difference", "-composite",
                           "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "gray", "-threshold", fuzz,
                           "-format", "%[fx:maxima] %@", "info:"], capture_output=True, text=True, check=True).stdout
    peak, trim = diff.split()
    if float(peak) == 0:
        return None
    size, left, top = re.fullmatch(r"(\d+x\d+)\+(\d+)\+(\d+)", trim).groups()
    width, height = map(int, size.split("x"))
    return (x + int(left), y + int(top), width, height)


def unique_name(app):
    return app.unique_name()


def registered(app):
    return app.registered()


def icon_in_bar(take_screenshot, bar, timeout=20):
    """The icon's box in a bar (x, y, w, h) that holds nothing else: the first
    and last two rows belong to the bar's border."""
    x, y, w, h = bar
    region = (x, y + 2, w, h - 4)
    return desk.wait_until(lambda: differing_box(take_screenshot(), region), timeout,
                           what="the icon to be drawn in the bar")


def menu_layout(app):
    """The item's exported menu as [(id, label, enabled, visible)], top level."""
    (path,) = [str(app.item("Menu"))]
    result = desk.call(app.bus_name, path, MENU_IFACE, "GetLayout",
                       desk.GLib.Variant("(iias)", (0, 1, [])), "(u(ia{sv}av))")
    _, (_, _, children) = result
    items = []
    for child in children:
        ident, props, _ = child
        if props.get("type") == "separator":
            continue
        # dbusmenu marks mnemonics with "_" and escapes a real one as "__".
        label = props.get("label", "").replace("__", "\0").replace("_", "").replace("\0", "_")
        items.append((ident, label, props.get("enabled", True),
                      props.get("visible", True)))
    return items


def menu_labels(app):
    return [label for _, label, _, visible in menu_layout(app) if visible]


def wait_for_menu_window(before, timeout=10):
    """An override-redirect popup mapped since `before` (a set of X windows)."""
    def fresh():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                             capture_output=True, text=True).stdout.split()
        for wid in map(int, out):
            if wid in before:
                continue
            info = desk.x_window_info(wid)
            if info["mapped"] and info["width"] and info["width"] > 20 and info["height"] > 20 \
                    and info["width"] != 360:
                return wid
        return None
    return desk.wait_until(fresh, timeout, what="the tray menu to open")


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                         capture_output=True, text=True).stdout.split()
    return set(map(int, out))


def keys_to_choose(app, label):
    """Keys that move a freshly opened menu's highlight to `label`: GTK menus
    skip disabled and hidden items."""
    usable = [lab for _, lab, enabled, visible in menu_layout(app) if enabled and visible]
    assert label in usable, f"the menu offers no {label!r}: {usable}"
    return ["Down"] * (usable.index(label) + 1) + ["Return"]


def popover_window():
    for wid in desk.x_windows_named(desk.TITLE):
        info = desk.x_window_info(wid)
        # 360 logical pixels: twice that in the screen's at a window scale of 2.
        if info["width"] in (360, 720) and info["mapped"]:
            return wid, info
    return None


def wait_popover(shown=True, timeout=10):
    if shown:
        return desk.wait_until(popover_window, timeout, what="the popover to show")
    desk.wait_until(lambda: popover_window() is None, timeout, what="the popover to hide")
    return None


# Every monitor of the matrix, the session's Xvfb screen among them.
MONITOR_WIDTH, MONITOR_HEIGHT = 1280, 800
# Two of them side by side: the X.Org server with its dummy driver, whose
# outputs RandR reports as monitors to GDK and the window managers alike.
# (Xvfb has a single output, and GDK ignores a RandR monitor that has none;
# its Xinerama screens all start at 0,0.)
TWO_MONITORS_CONF = """
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 800
  EndSubSection
EndSection
"""


def start_two_monitor_display(procs, primary):
    """Starts the two-monitor server (DUMMY0 on the left, DUMMY1 on the
    right; `primary` names the primary one), lets the session's XAUTHORITY
    in, and answers its DISPLAY."""
    conf = SCRATCH / "two-monitors.conf"
    conf.write_text(TWO_MONITORS_CONF)
    cookie = subprocess.run(["mcookie"], capture_output=True, text=True, check=True).stdout.strip()
    # The server takes a cookie of any display number: its own is known only
    # once it runs.
    any_display = SCRATCH / "two-monitors.any"
    server_auth = SCRATCH / "two-monitors.auth"
    for path in (any_display, server_auth, Path(os.environ["XAUTHORITY"])):
        path.touch()
    subprocess.run(["xauth", "-q", "-f", str(any_display), "add", ":0", ".", cookie], check=True)
    entries = subprocess.run(["xauth", "-q", "-f", str(any_display), "nlist"], capture_output=True, text=True,
                             check=True).stdout
    subprocess.run(["xauth", "-q", "-f", str(server_auth), "nmerge", "-"], check=True,
                   input="".join("ffff" + line[4:] + "\n" for line in entries.splitlines()), text=True)
    read_end, write_end = os.pipe()
    procs.start("xorg", ["Xorg", "-displayfd", str(write_end), "-config", str(conf), "-auth", str(server_auth),
                         "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts",
                         "-logfile", str(SCRATCH / "xorg-two-monitors.log")], pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise AssertionError("the two-monitor X server did not start")
    display = f":{number}"
    subprocess.run(["xauth", "-q", "add", display, ".", cookie], check=True)
    env = {**os.environ, "DISPLAY": display}
    mode = f"{MONITOR_WIDTH}x{MONITOR_HEIGHT}"
    subprocess.run(["xrandr", "--addmode", "DUMMY1", mode], env=env, check=True, timeout=20)
    subprocess.run(["xrandr", "--output", "DUMMY0", "--mode", mode, "--pos", "0x0",
                    "--output", "DUMMY1", "--mode", mode, "--pos", f"{MONITOR_WIDTH}x0",
                    "--output", primary, "--primary"], env=env, check=True, timeout=20)
    return display


def x_selection_owned(name):
    """Whether a client of the display owns the X selection `name`."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    display = xlib.XOpenDisplay(None)
    if not display:
        return False
    try:
        display = ctypes.c_void_p(display)
        return xlib.XGetSelectionOwner(display, ctypes.c_ulong(xlib.XInternAtom(display, name.encode(), 0))) != 0
    finally:
        xlib.XCloseDisplay(display)


def install_folder():
    """The test build laid out as an install folder by the packaging script."""
    folder = SCRATCH / "install"
    if not folder.exists():
        subprocess.run([str(REPO / "host" / "packaging" / "install"), "--no-register", str(desk.TEST_BINARY),
                        str(folder)], check=True, timeout=120, capture_output=True)
    return folder


class HostCase(unittest.TestCase):
    """One desktop, started once for all of its checks."""

    host = "host"  # names the screenshots
    monitors = 1  # 2: on a display of two monitors side by side
    primary_output = "DUMMY0"  # of the two, the left one
    signed_in = True
    # Run from an install folder as users have it (bin/, share/icons with its
    # theme index), rather than from the build tree, which has no icon folder
    # and so sends the icon as pixels only.
    installed = False

    @classmethod
    def start_host(cls):
        raise NotImplementedError

    @classmethod
    def start_display(cls):
        """The session's Xvfb serves one monitor; two take an X server of their own."""
        if cls.monitors == 2:
            os.environ["DISPLAY"] = start_two_monitor_display(cls.procs, cls.primary_output)

    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.session_display = os.environ["DISPLAY"]
        try:
            cls.start_display()
            cls.start_host()
        except Exception as failure:
            logs = cls.procs.logs()
            cls.procs.stop_all()
            os.environ["DISPLAY"] = cls.session_display
            raise AssertionError(f"{cls.host} did not start: {failure}\n{logs}") from None
        try:
            binary = install_folder() / "bin" / "tessary-vodivuved" if cls.installed else None
            cls.app = flows.signed_in_app(state_dir=Path(os.environ["MATRIX_STATE_DIR"]),
                                          sign_in=cls.signed_in, env=cls.app_env(), binary=binary)
        except Exception as failure:
            logs = cls.procs.logs()
            cls.procs.stop_all()
            os.environ["DISPLAY"] = cls.session_display
            raise AssertionError(f"the program did not come up on {cls.host}: {failure}\n{logs}") from None

    @classmethod
    def app_env(cls):
        return {}

    @classmethod
    def tearDownClass(cls):
        app = getattr(cls, "app", None)
        if app:
            try:
                app.stop()
            except Exception as failure:  # the host's teardown must still run
                print(f"stopping the program: {failure}", file=sys.stderr)
        cls.procs.stop_all()
        os.environ["DISPLAY"] = cls.session_display

    def page(self, body, timeout=20):
        return flows.page(self.app, body, timeout)

    def assert_host_running(self, *names):
        for name in names:
            self.assertTrue(self.procs.alive(name), f"{name} is gone:\n{self.procs.logs()}")

    def menu_stop_stops_running_timer(self, cx, cy, shot):
        """Right click at (cx, cy) opens our menu; its Stop stops the running timer."""
        before = visible_windows()
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "3"], check=True)
        menu = wait_for_menu_window(before)
        time.sleep(0.5)
        x_screenshot(shot)
        self.assertIn("Open Tessary Vodivuved", menu_labels(self.app))
        subprocess.run(["xdotool", "key", "--delay", "80", *keys_to_choose(self.app, "Stop")], check=True)
        desk.wait_until(lambda: desk.x_window_info(menu)["mapped"] is False, 5, what="the menu to close")
        self.page("""for (let i = 0; i < 200; i++) {
                       if (!document.querySelector('[aria-label="Pause timer"]')) return true;
                       await sleep(50);
                     }
                     throw new Error('the timer still runs');""")

    last_click = 0.0

    def click_at(self, x, y, button=1, double=False):
        """A click of the user's on the screen, as a gesture of its own: later
        than the desktop's double-click time after the previous one. `double`
        makes it a double click (two clicks 150 ms apart)."""
        time.sleep(max(0.0, HostCase.last_click + desk.SEPARATE_CLICKS_S - time.monotonic()))
        repeat = ["--repeat", "2", "--delay", "150"] if double else []
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", *repeat, str(button)],
                       check=True)
        HostCase.last_click = time.monotonic()

    def double_click_opens_popover_for_good(self, cx, cy, shot):
        """A double click on the icon opens the popover and leaves it open:
        hosts that pass every click on send it as two activations."""
        self.click_at(cx, cy, double=True)
        wait_popover()
        time.sleep(1.5)
        x_screenshot(shot)
        self.assertIsNotNone(popover_window(), "the double click's second half closed the popover again")
        self.app.invoke("hide_popover")
        wait_popover(False)

    def wait_item_shown(self, timeout=30):
        try:
            desk.wait_until(lambda: registered(self.app), timeout)
        except AssertionError:
            raise AssertionError(f"{self.host}'s watcher does not list the item "
                                 f"({desk.registered_items()}); the program's log ends:\n"
                                 + self.app.output()[-2000:] + "\n" + self.procs.logs()) from None
