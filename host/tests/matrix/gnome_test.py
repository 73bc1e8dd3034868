"""GNOME Shell 43 with Debian's AppIndicator extension, as an X11 window
manager under Xvfb (MATRIX_VARIANT=x11) or as a headless Wayland compositor
with one virtual monitor (MATRIX_VARIANT=wayland), on a private system bus.

The shell is inspected through its Eval method, which a small probe extension
of this test unlocks, and screenshots come from gnome-screenshot."""

import json
import os
import subprocess
import time
import unittest

import matrix_support as mx
from matrix_support import desk

GLib = desk.GLib
VARIANT = os.environ.get("MATRIX_VARIANT", "x11")
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
PROBE = "tessary-matrix-probe@tessary.test"

# The probe: Eval is locked outside unsafe mode, and the test needs to read
# the panel and the windows.
PROBE_FILES = {
    "metadata.json": json.dumps({"uuid": PROBE, "name": "Test probe", "description": "Unlocks Eval",
                                 "shell-version": ["43"]}),
    "extension.js": "function init() {}\n"
                    "function enable() {\n"
                    "  global.context.unsafe_mode = true;\n"
                    "  imports.ui.main.messageTray.bannerBlocked = true;  // no banner over the panel\n"
                    "}\n"
                    "function disable() {}\n",
}

# Our indicator in the top bar: its rectangle, whether it is mapped, and the
# texts of its labels.
FIND_INDICATOR = """
const Main = imports.ui.main;
const found = Object.entries(Main.panel.statusArea).filter(([k, v]) =>
  v && v.constructor && /AppIndicator/.test(v.constructor.name) && JSON.stringify(k).includes(%s));
const labels = (actor) => [actor.text, ...(actor.get_children ? actor.get_children() : []).flatMap(labels)]
  .filter((t) => typeof t === 'string' && t.length);
found.map(([key, v]) => { const [x, y] = v.get_transformed_position(); const [w, h] = v.get_transformed_size();
  return {key, x, y, w, h, visible: v.is_mapped(), labels: labels(v)}; })
"""

POPOVER_RECT = """
global.get_window_actors().map((a) => a.meta_window).filter((w) => w.get_title() === %s && !w.minimized
  && w.showing_on_its_workspace()).map((w) => { const r = w.get_frame_rect();
  return {x: r.x, y: r.y, w: r.width, h: r.height, focus: w.has_focus(),
          x11: w.get_client_type() === imports.gi.Meta.WindowClientType.X11}; })
"""

OTHER_WINDOW = """
const w = global.get_window_actors().map((a) => a.meta_window).find((w) => w.get_wm_class() === 'Xmessage');
w ? (({x, y, width, height}) => ({x, y, w: width, h: height}))(w.get_frame_rect()) : null
"""

MENU_ITEM = """
const Main = imports.ui.main;
const [key, v] = Object.entries(Main.panel.statusArea).find(([k]) => JSON.stringify(k).includes(%s));
const items = v.menu._getMenuItems();
({open: v.menu.isOpen, items: items.map((i) => { const [x, y] = i.get_transformed_position();
  const [w, h] = i.get_transformed_size();
  return {label: i.label ? i.label.text : null, x, y, w, h, sensitive: i.reactive}; })})
"""


# Clicks `times` times, 100 ms apart by the events' own clock.
VIRTUAL_CLICK = """
const {Clutter, GLib} = imports.gi;
if (!global._matrixPointer)
  global._matrixPointer = Clutter.get_default_backend().get_default_seat()
    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
const start = GLib.get_monotonic_time();
const [x, y, button, times] = [%d, %d, %d, %d];
global._matrixPointer.notify_absolute_motion(start, x, y);
for (let i = 0; i < times; i++) {
  global._matrixPointer.notify_button(start + i * 100000 + 1, button, Clutter.ButtonState.PRESSED);
  global._matrixPointer.notify_button(start + i * 100000 + 2, button, Clutter.ButtonState.RELEASED);
}
true
"""


VIRTUAL_MOVE = """
const {Clutter, GLib} = imports.gi;
if (!global._matrixPointer)
  global._matrixPointer = Clutter.get_default_backend().get_default_seat()
    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
global._matrixPointer.notify_absolute_motion(GLib.get_monotonic_time(), %d, %d);
true
"""


def shell_eval(script):
    ok, out = desk.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                        GLib.Variant("(s)", (script,)), "(bs)")
    if not ok:
        raise AssertionError(f"the shell refused the probe: {out}")
    return json.loads(out) if out else None


CLOSE_MENUS = """
const Main = imports.ui.main;
if (Main.panel.menuManager.activeMenu) Main.panel.menuManager.activeMenu.close();
true
"""

IDLE_PREFERENCES = {"startAtLogin": False, "idleDetection": True, "idleMinutes": 1, "reminder": False,
                    "reminderMinutes": 30, "globalShortcut": False, "shortcut": "Super+Shift+T"}


class Pointer:
    """The pointer: xdotool on X11. On Wayland a virtual pointer of the
    compositor's seat, the kind of device Mutter's RemoteDesktop sessions
    drive (on this headless shell such a session is gone before its Start
    answers, so the test makes the device itself)."""

    def click(self, x, y, button=1, times=1):
        x, y = int(x), int(y)
        if VARIANT == "x11":
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", str(times),
                            "--delay", "80", str(button)], check=True)
        else:
            shell_eval(VIRTUAL_CLICK % (x, y, button, times))

    def move(self, x, y):
        if VARIANT == "x11":
            subprocess.run(["xdotool", "mousemove", "--sync", str(int(x)), str(int(y))], check=True)
        else:
            shell_eval(VIRTUAL_MOVE % (int(x), int(y)))


DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig"

PRIMARY_MONITOR = """
const m = imports.ui.main.layoutManager.primaryMonitor;
({x: m.x, y: m.y, w: m.width, h: m.height})
"""


class Gnome(mx.HostCase):
    host = f"gnome-{VARIANT}"
    scale = 1  # org.gnome.desktop.interface scaling-factor
    idle_check = True  # waits out the shortest idle span (on Wayland, in test minutes)

    @classmethod
    def start_host(cls):
        data = os.environ["XDG_DATA_HOME"]
        probe = os.path.join(data, "gnome-shell", "extensions", PROBE)
        os.makedirs(probe, exist_ok=True)
        for name, text in PROBE_FILES.items():
            with open(os.path.join(probe, name), "w") as out:
                out.write(text)
        for key, value in (("enabled-extensions", f"['{APPINDICATOR}', '{PROBE}']"),
                           ("disable-user-extensions", "false"),
                           ("welcome-dialog-last-shown-version", "'999'")):
            subprocess.run(["gsettings", "set", "org.gnome.shell", key, value], check=True, timeout=20)
        subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "scaling-factor", str(cls.scale)],
                       check=True, timeout=20)

        # A system bus of the session's own, so nothing reaches the machine's.
        system_bus = os.path.join(mx.SCRATCH, "system_bus_socket")
        cls.procs.start("system-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       f"--address=unix:path={system_bus}"])
        desk.wait_until(lambda: os.path.exists(system_bus), 10, what="the private system bus")
        env = {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={system_bus}", "XDG_SESSION_TYPE": VARIANT,
               "XDG_CURRENT_DESKTOP": "GNOME"}
        os.environ.update(env)
        if VARIANT == "wayland":
            os.environ.pop("DISPLAY", None)
            # At scale 2 the monitor has twice the pixels each way, so that
            # its logical size stays the matrix's (Mutter offers scale 2
            # only for modes of at least about 800 x 480 logical pixels).
            size = f"{mx.MONITOR_WIDTH * cls.scale}x{mx.MONITOR_HEIGHT * cls.scale}"
            argv = ["gnome-shell", "--headless", "--wayland", "--wayland-display", "wayland-matrix",
                    *["--virtual-monitor", size] * cls.monitors]
        else:
            argv = ["gnome-shell", "--x11", "--replace"]
        cls.procs.start("gnome-shell", argv)
        desk.wait_until(lambda: not cls.procs.alive("gnome-shell") or cls.shell_ready(), 90,
                        what="GNOME Shell to start")
        if not cls.procs.alive("gnome-shell"):
            raise AssertionError("gnome-shell ended")
        if cls.monitors == 2 or (VARIANT == "wayland" and cls.scale != 1):
            # Mutter lays out the monitors its own way (on X11 too, whatever
            # RandR said): the top bar goes where the Displays settings put it.
            # On Wayland the scale is the monitor's, set as the Displays
            # settings set it.
            cls.apply_monitors_config()
        # The shell opens in the overview; a desktop user starts from the bare desktop.
        shell_eval("imports.ui.main.overview.hide(); true")
        if VARIANT == "wayland":
            os.environ["WAYLAND_DISPLAY"] = "wayland-matrix"
            # The user's own session: GDK picks its backend itself.
            os.environ.pop("GDK_BACKEND", None)
            os.environ["DISPLAY"] = desk.wait_until(
                lambda: shell_eval("imports.gi.GLib.getenv('DISPLAY')"), 30, what="Xwayland's display")
            # Mutter writes Xwayland's cookie to a file of its own and hands
            # it to the session's programs, as a login session does.
            auth = shell_eval("imports.gi.GLib.getenv('XAUTHORITY')")
            if auth:
                os.environ["XAUTHORITY"] = auth
        cls.pointer = Pointer()

    @classmethod
    def start_display(cls):
        # The Wayland shell makes its monitors itself.
        if VARIANT == "x11":
            super().start_display()

    @classmethod
    def apply_monitors_config(cls):
        """The top bar moves to the rightmost monitor and, on Wayland, every
        monitor takes the class's scale, as the Displays settings do (for
        this session only)."""
        (serial, monitors, logical, _) = desk.call(
            DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig", DISPLAY_CONFIG, "GetCurrentState", None,
            "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
        mode = {connector[0]: next(m for m in modes if m[6].get("is-current")) for connector, modes, _ in monitors}
        for name, (_, width, height, _, _, scales, _) in mode.items():
            if VARIANT == "wayland" and cls.scale not in scales:
                raise AssertionError(f"Mutter offers scales {scales} for {name}'s {width}x{height}, not {cls.scale}")
        rightmost = max(x for x, *_ in logical)
        config = []
        for x, y, scale, transform, _, connectors, _ in logical:
            if VARIANT == "wayland":
                # Without the experimental scale-monitor-framebuffer Mutter
                # lays monitors out in device pixels: x and y stay as they are.
                scale = float(cls.scale)
            config.append((x, y, scale, transform, x == rightmost,
                           [(connector[0], mode[connector[0]][0], {}) for connector in connectors]))
        desk.call(DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig", DISPLAY_CONFIG, "ApplyMonitorsConfig",
                  GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, config, {})))

    @classmethod
    def idle_span_checked(cls):
        # The Wayland session, where X11's own idle time would say nothing,
        # checks the span through Mutter.
        return cls.idle_check and VARIANT == "wayland"

    @classmethod
    def app_env(cls):
        # What the session's XSETTINGS tell GTK programs on X11, and on
        # Wayland to those on Xwayland, whose screen is in device pixels (the
        # matrix runs no settings daemon).
        env = {"GDK_SCALE": str(cls.scale)} if cls.scale != 1 else {}
        return {**env, **desk.TEST_MINUTE_ENV} if cls.idle_span_checked() else env

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.idle_span_checked():
            # In test minutes the default five last 25 s: the other checks'
            # pauses between inputs must not come back as away spans.
            try:
                off = cls.app.invoke("set_preferences", {"preferences": {**IDLE_PREFERENCES, "idleDetection": False}})
                if "ok" not in off:
                    raise AssertionError(f"idle detection not turned off: {off}")
            except BaseException:
                cls.tearDownClass()
                raise

    @staticmethod
    def shell_ready():
        try:
            return desk.name_has_owner("org.gnome.Shell") and desk.name_has_owner(desk.WATCHER) \
                and shell_eval("imports.ui.main.layoutManager._startingUp === false")
        except (GLib.Error, AssertionError):
            return False

    def screenshot(self, name):
        path = mx.shot_path(name)
        subprocess.run(["gnome-screenshot", "-f", str(path)], check=True, timeout=30, capture_output=True)
        return path

    def indicator(self, required=True):
        found = shell_eval(FIND_INDICATOR % json.dumps(mx.unique_name(self.app)))
        if not found and required:
            raise AssertionError("our indicator is not in the top bar")
        return found[0] if found else None

    def popover(self):
        found = shell_eval(POPOVER_RECT % json.dumps(desk.TITLE))
        # Mutter measures an X11 window in the screen's pixels: twice the
        # popover's 360 logical ones at a window scale of 2.
        return [w for w in found if w["w"] == 360 * self.scale]

    def icon_centre(self):
        item = self.indicator()
        return item, item["x"] + item["w"] / 2, item["y"] + item["h"] / 2

    def assert_popover_under_icon(self, pop, item, cx):
        placed = (pop["x"] <= cx + 1 and pop["x"] + pop["w"] >= cx - 1
                  and item["y"] + item["h"] - 2 <= pop["y"] <= item["y"] + item["h"] + 40)
        self.assertTrue(placed, f"the popover {pop} does not hang under the icon at x={cx}; the program's "
                                "log ends:\n" + self.app.output()[-1500:])
        # The top bar's monitor holds the popover whole.
        monitor = shell_eval(PRIMARY_MONITOR)
        self.assertTrue(monitor["x"] <= pop["x"] and pop["x"] + pop["w"] <= monitor["x"] + monitor["w"]
                        and pop["y"] + pop["h"] <= monitor["y"] + monitor["h"],
                        f"the popover {pop} leaves the top bar's monitor {monitor}")
        # Drawn by the program at the window scale, not a 360-pixel page
        # stretched: its 360 CSS pixels over all of the window's 720 at scale 2.
        layout = self.page(desk.PAGE_LAYOUT)
        self.assertEqual((layout["width"], layout["ratio"]), (360, self.scale),
                         f"the popover {pop} shows a page of {layout}")

    def hide_popover(self):
        self.app.invoke("hide_popover")
        desk.wait_until(lambda: not self.popover(), 10, what="the popover to hide")

    def test_1_item_appears(self):
        self.screenshot(f"{self.host}-panel.png")
        self.wait_item_shown()
        item = desk.wait_until(lambda: (self.indicator(False) or {}).get("visible") and self.indicator(), 20,
                               what="our indicator in the top bar")
        self.assertLess(item["y"], 40)
        self.screenshot(f"{self.host}-panel.png")

    def test_2_label_shows_running_timer(self):
        running = self.page("return !!document.querySelector('[aria-label=\"Pause timer\"]');")
        if not running:
            self.page(mx.flows.START_TIMER)
        desk.wait_until(lambda: any(mx.TIMER_LABEL.match(t) for t in self.indicator()["labels"]), 15,
                        what="the running timer in the indicator's label")
        self.screenshot(f"{self.host}-label.png")

    def test_3_menu_opens_popover_under_icon_and_focus_loss_hides_it(self):
        item = self.indicator()
        cx, cy = item["x"] + item["w"] / 2, item["y"] + item["h"] / 2
        self.pointer.click(cx, cy, 3)
        key = json.dumps(mx.unique_name(self.app))
        menu = desk.wait_until(lambda: (shell_eval(MENU_ITEM % key) or {}).get("open") and shell_eval(MENU_ITEM % key),
                               10, what="the indicator's menu to open")
        self.screenshot(f"{self.host}-menu.png")
        labels = [i["label"] for i in menu["items"]]
        entry = [i for i in menu["items"] if i["label"] == "Open Tessary Vodivuved"]
        self.assertTrue(entry, f"the menu shows {labels}")
        self.pointer.click(entry[0]["x"] + entry[0]["w"] / 2, entry[0]["y"] + entry[0]["h"] / 2)
        (pop,) = desk.wait_until(self.popover, 10, what="the popover to show")
        time.sleep(1)
        self.screenshot(f"{self.host}-popover.png")
        self.assert_popover_under_icon(pop, item, cx)
        # Another application's window takes the focus. (A click on GNOME's
        # bare desktop does not: the focus stays where it was.)
        self.procs.start("other-app", ["xmessage", "-geometry", "300x120+100+500", "Another application"])
        other = desk.wait_until(lambda: shell_eval(OTHER_WINDOW), 15, what="another application's window")
        self.pointer.click(other["x"] + other["w"] / 2, other["y"] + 20)
        try:
            desk.wait_until(lambda: not self.popover(), 10)
        except AssertionError:
            focused = shell_eval("const w = global.display.focus_window; w ? w.get_title() : null")
            raise AssertionError(f"the popover {pop} stays after a click on another window; the focus is on "
                                 f"{focused!r}") from None

    def test_4_left_click_opens_the_menu_and_a_double_click_the_popover(self):
        item, cx, cy = self.icon_centre()
        key = json.dumps(mx.unique_name(self.app))
        menu_open = lambda: (shell_eval(MENU_ITEM % key) or {}).get("open")  # noqa: E731
        self.pointer.click(cx, cy)
        try:
            desk.wait_until(menu_open, 5)
        except AssertionError:
            # On a loaded machine the headless shell now and then drops the
            # virtual pointer's first press after another window took the
            # focus; the extension, not the program, answers this click.
            self.pointer.click(cx, cy)
            desk.wait_until(menu_open, 10, what="a left click to open the indicator's menu")
        shell_eval(CLOSE_MENUS)
        self.assertEqual(self.popover(), [], "a single left click opened the popover as well")
        # A double click sends Activate with the click's point: the top bar's
        # (the screen's) pixels, on Wayland as on X11.
        self.pointer.click(cx, cy, times=2)
        try:
            (pop,) = desk.wait_until(self.popover, 5)
        except AssertionError:
            # The extension, not the program, tells a double click from two
            # single ones; on a loaded machine it now and then counts the
            # two clicks apart and only opens and closes its menu.
            shell_eval(CLOSE_MENUS)
            self.pointer.click(cx, cy, times=2)
            try:
                (pop,) = desk.wait_until(self.popover, 10)
            except AssertionError:
                raise AssertionError("a double click does not show the popover; the program's log ends:\n"
                                     + self.app.output()[-2000:]) from None
        time.sleep(1)
        self.screenshot(f"{self.host}-double-click.png")
        self.assert_popover_under_icon(pop, item, cx)
        shell_eval(CLOSE_MENUS)
        self.hide_popover()

    def test_5_middle_click_toggles_the_popover(self):
        item, cx, cy = self.icon_centre()
        # The middle click carries no point: the program asks where the
        # pointer is. Before it, the pointer rests on the program's window at
        # an odd screen pixel (half a logical one at a window scale of 2)
        # and leaves it; under Xwayland the X server keeps that spot as the
        # pointer's until the pointer comes over an X window again.
        self.app.invoke("show_popover")
        (shown,) = desk.wait_until(self.popover, 10, what="the popover to show")
        self.pointer.move(shown["x"] + 101, shown["y"] + 101)
        time.sleep(0.5)
        self.hide_popover()
        self.pointer.click(cx, cy, 2)
        (pop,) = desk.wait_until(self.popover, 10, what="a middle click to show the popover")
        self.assertFalse((shell_eval(MENU_ITEM % json.dumps(mx.unique_name(self.app))) or {}).get("open"),
                         "a middle click opened the menu")
        self.assert_popover_under_icon(pop, item, cx)
        self.hide_popover()

    def test_6_icon_reads_on_the_dark_top_bar(self):
        item, _, _ = self.icon_centre()
        shot = self.screenshot(f"{self.host}-icon.png")
        # The icon is the square at the indicator's left; the label follows it.
        box = (int(item["x"]), int(item["y"]), int(min(item["h"], item["w"])), int(item["h"]))
        ratio, panel, glyph = mx.glyph_contrast(shot, box)
        self.assertLess(mx.luminance(panel), 0.1, f"GNOME's top bar is dark, not {panel}")
        self.assertGreaterEqual(ratio, mx.MIN_ICON_CONTRAST, f"the icon {glyph} on the top bar {panel}")

    def test_9_idle_time_comes_from_mutter(self):
        self.assertIn("idle source: mutter", self.app.output())
        if not self.idle_check:
            return
        if not self.idle_span_checked():
            self.skipTest("the idle span through Mutter is checked on the Wayland session")
        running = self.page("return !!document.querySelector('[aria-label=\"Pause timer\"]');")
        if not running:
            self.page(mx.flows.START_TIMER)
        self.app.invoke("set_preferences", {"preferences": IDLE_PREFERENCES})
        # No input for the shortest setting (a test minute), then the user is back.
        time.sleep(desk.IDLE_WAIT)
        self.pointer.move(600, 400)
        self.pointer.move(610, 410)
        self.page("return await shows('You were away from', 15000);")
        (pop,) = desk.wait_until(self.popover, 10, what="the away prompt to show the popover")
        self.screenshot(f"{self.host}-away.png")


class GnomeTwoMonitors(Gnome):
    """Two monitors side by side, the top bar on the right one."""

    host = f"gnome-{VARIANT}-two-monitors"
    monitors = 2
    idle_check = False


class GnomeScale2(Gnome):
    """The scaling factor 2 of a HiDPI screen: the top bar's points are the
    screen's pixels, GTK programs draw at a window scale of 2. On Wayland the
    monitor's scale 2 (a 2560 x 1600 laptop at 200 %, laid out in device
    pixels), the program on Xwayland."""

    host = f"gnome-{VARIANT}-scale2"
    scale = 2
    idle_check = False
    if VARIANT == "wayland":
        # The menu and focus checks are the scale-1 class's; here the clicks'
        # points and the popover's size are what the scale changes.
        test_3_menu_opens_popover_under_icon_and_focus_loss_hides_it = None


if __name__ == "__main__":
    unittest.main()
