"""KDE Plasma 5.27: kded5 with its statusnotifierwatcher module and
plasmashell with one top panel holding only the system tray. Under Xvfb with
kwin_x11, the same session is checked in Breeze, then switched to Breeze
Dark, again at a global scale of 200 %, and on two monitors (the X.Org
server's dummy driver). MATRIX_VARIANT=wayland runs the
shell on KWin's virtual Wayland output at a scale of 200 % instead, Xwayland
beside it, as a Plasma Wayland session on a HiDPI laptop screen is."""

import os
import subprocess
import time
import unittest

import matrix_support as mx
from kwin_virtual import VirtualKWin
from matrix_support import desk
from virtual_pointer import FakeInput

WAYLAND = os.environ.get("MATRIX_VARIANT") == "wayland"

PANEL = 40
TRAY_PLASMOIDS = ",".join([
    "org.kde.plasma.battery", "org.kde.plasma.clipboard", "org.kde.plasma.devicenotifier",
    "org.kde.plasma.keyboardlayout", "org.kde.plasma.manage-inputmethod", "org.kde.plasma.mediacontroller",
    "org.kde.plasma.notifications", "touchpad"])

# A top panel with the system tray alone, pushed to the right end by a spacer
# as on a default desktop, and a tray that loads none of its own plasmoids,
# so the panel shows our item and nothing that could be taken for it.
APPLETS = f"""[Containments][1]
activityId=
formfactor=2
immutability=1
lastScreen=0
location=3
plugin=org.kde.panel
wallpaperplugin=org.kde.image

[Containments][1][Applets][2]
immutability=1
plugin=org.kde.plasma.systemtray

[Containments][1][Applets][4]
immutability=1
plugin=org.kde.plasma.panelspacer

[Containments][1][Applets][2][Configuration]
PreloadWeight=100
SystrayContainmentId=3

[Containments][1][General]
AppletOrder=4;2

[Containments][3]
activityId=
formfactor=2
immutability=1
lastScreen=0
location=3
plugin=org.kde.plasma.private.systemtray
wallpaperplugin=org.kde.image

[Containments][3][General]
extraItems=
knownItems={TRAY_PLASMOIDS}
"""

SHELLRC = f"""[PlasmaViews][Panel 1]
alignment=132
panelVisibility=0

[PlasmaViews][Panel 1][Defaults]
thickness={PANEL}
"""

KDE_ENV = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5",
           "DESKTOP_SESSION": "plasma", "QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software",
           "KWIN_COMPOSE": "N", "QT_LOGGING_RULES": "*.debug=false"}


def start_shell(procs, window_manager=None):
    """Plasma's own configuration of the desktop above, kded5's watcher, the
    `window_manager` (name, argv) where it is a program of its own, and
    plasmashell."""
    config = os.environ["XDG_CONFIG_HOME"]
    # A desktop of its own: the colours an earlier one chose go.
    if os.path.exists(os.path.join(config, "kdeglobals")):
        os.remove(os.path.join(config, "kdeglobals"))
    with open(os.path.join(config, "plasma-org.kde.plasma.desktop-appletsrc"), "w") as out:
        out.write(APPLETS)
    with open(os.path.join(config, "plasmashellrc"), "w") as out:
        out.write(SHELLRC)
    procs.start("kded5", ["kded5"])
    desk.wait_until(lambda: desk.name_has_owner("org.kde.kded5") or not procs.alive("kded5"), 30, what="kded5")
    desk.call("org.kde.kded5", "/kded", "org.kde.kded5", "loadModule",
              desk.GLib.Variant("(s)", ("statusnotifierwatcher",)), "(b)", timeout_ms=60000)
    desk.wait_until(lambda: desk.name_has_owner(desk.WATCHER), 20, what="kded's StatusNotifier watcher")
    if window_manager:
        procs.start(*window_manager)
    procs.start("plasmashell", ["plasmashell", "--no-respawn"])


class Plasma(mx.HostCase):
    host = "plasma"
    scale = 1  # Display Configuration's global scale

    @classmethod
    def start_host(cls):
        os.environ.update(KDE_ENV)
        if cls.scale != 1:
            # What Plasma's session start makes of a global scale: Qt scales
            # the shell, and GTK programs get the scale and a font resolution
            # that its GDK_DPI_SCALE takes back to 96.
            os.environ["QT_SCREEN_SCALE_FACTORS"] = str(cls.scale)
            subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {96 * cls.scale}\n", text=True, check=True,
                           timeout=20)
        start_shell(cls.procs, ("kwin_x11", ["kwin_x11", "--replace"]))
        desk.wait_until(lambda: cls.panel_window() or not cls.procs.alive("plasmashell"), 90,
                        what="plasmashell's panel")
        if not cls.procs.alive("plasmashell"):
            raise AssertionError("plasmashell ended")

    @classmethod
    def app_env(cls):
        if cls.scale == 1:
            return {}
        return {"GDK_SCALE": str(cls.scale), "GDK_DPI_SCALE": str(1 / cls.scale)}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        os.environ.pop("QT_SCREEN_SCALE_FACTORS", None)
        subprocess.run(["xrdb", "-remove"], check=False, timeout=20)

    @classmethod
    def panel_window(cls):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "plasmashell"],
                             capture_output=True, text=True).stdout.split()
        for wid in map(int, out):
            info = desk.x_window_info(wid)
            if info["mapped"] and info["width"] >= 1000 and info["height"] <= (PANEL + 8) * cls.scale \
                    and info["y"] == 0:
                return info
        return None

    def assert_popover_under_icon(self, pop, cx):
        panel = self.panel_window()
        self.assertLessEqual(pop["x"], cx + 1)
        self.assertGreaterEqual(pop["x"] + pop["width"], cx - 1)
        self.assertGreaterEqual(pop["y"], panel["y"] + panel["height"] - 2)
        self.assertLessEqual(pop["y"], panel["y"] + panel["height"] + 40)
        # The panel spans its monitor: the popover stays whole on it.
        self.assertGreaterEqual(pop["x"], panel["x"], "the popover leaves the panel's monitor")
        self.assertLessEqual(pop["x"] + pop["width"], panel["x"] + panel["width"],
                             "the popover leaves the panel's monitor")
        self.assertLessEqual(pop["y"] + pop["height"], mx.MONITOR_HEIGHT, "the popover runs off the bottom")

    def icon_box(self, name):
        panel = self.panel_window()
        self.assertIsNotNone(panel, "the panel is gone")
        return mx.icon_in_bar(lambda: mx.x_screenshot(name),
                              (panel["x"], panel["y"], panel["width"], panel["height"]))

    def check_scheme(self, scheme):
        box = self.icon_box(f"{self.host}-{scheme}-panel.png")
        self.assertLessEqual(box[2], PANEL * self.scale)
        # A left click toggles the popover.
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.click_at(cx, cy)
        _, pop = mx.wait_popover()
        time.sleep(1)
        mx.x_screenshot(f"{self.host}-{scheme}-popover.png")
        self.assert_popover_under_icon(pop, cx)
        self.click_at(cx, cy)
        mx.wait_popover(False)
        ratio, panel, glyph = mx.glyph_contrast(mx.shot_path(f"{self.host}-{scheme}-panel.png"), box)
        self.assertGreaterEqual(ratio, mx.MIN_ICON_CONTRAST, f"the icon {glyph} on the {scheme} panel {panel}")
        return panel

    def test_1_item_appears(self):
        self.wait_item_shown()
        self.icon_box(f"{self.host}-breeze-panel.png")
        self.assert_host_running("plasmashell", "kwin_x11", "kded5")

    def test_2_breeze(self):
        panel = self.check_scheme("breeze")
        self.assertGreater(mx.luminance(panel), 0.4, "Breeze draws a light panel")

    def test_3_breeze_dark(self):
        subprocess.run(["plasma-apply-colorscheme", "BreezeDark"], check=True, timeout=30,
                       capture_output=True)
        time.sleep(3)  # the panel repaints in its new colours
        panel = self.check_scheme("breeze-dark")
        self.assertLess(mx.luminance(panel), 0.1, "Breeze Dark draws a dark panel")

    def test_4_middle_click_toggles_popover(self):
        box = self.icon_box(f"{self.host}-breeze-dark-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.click_at(cx, cy, 2)
        _, pop = mx.wait_popover()
        self.assert_popover_under_icon(pop, cx)
        self.click_at(cx, cy, 2)
        mx.wait_popover(False)

    def test_4b_double_click_opens_popover_for_good(self):
        box = self.icon_box(f"{self.host}-breeze-dark-panel.png")
        self.double_click_opens_popover_for_good(box[0] + box[2] // 2, box[1] + box[3] // 2,
                                                 f"{self.host}-double-click.png")

    def test_5_right_click_menu_stop_stops_running_timer(self):
        self.page(mx.flows.START_TIMER)
        self.app.invoke("hide_popover")
        mx.wait_popover(False)
        box = self.icon_box(f"{self.host}-breeze-dark-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.menu_stop_stops_running_timer(cx, cy, f"{self.host}-menu.png")


class PlasmaScale2(Plasma):
    """The same desktop at a global scale of 200 %, the way Plasma's session
    start sets it up on X11."""

    host = "plasma-scale2"
    scale = 2


class PlasmaTwoMonitors(Plasma):
    """Two monitors side by side, the panel on the right one. plasmashell
    puts a new panel on the primary monitor, so the right one is made that."""

    host = "plasma-two-monitors"
    monitors = 2
    primary_output = "DUMMY1"
    # The colour scheme and the click kinds do not depend on the monitor:
    # the other Plasma desktops check them.
    test_3_breeze_dark = test_4_middle_click_toggles_popover = test_4b_double_click_opens_popover_for_good = None

    def test_1_item_appears(self):
        super().test_1_item_appears()
        panel = self.panel_window()
        self.assertEqual((panel["x"], panel["width"]), (mx.MONITOR_WIDTH, mx.MONITOR_WIDTH),
                         "the panel spans the right monitor")


class PlasmaWayland(mx.HostCase):
    """plasmashell as a Wayland client of KWin, whose one output has a scale
    of 200 %: the panel reports clicks in the output's device pixels, and the
    program runs on Wayland itself, its popover a layer surface KWin places."""

    host = "plasma-wayland"
    scale = 2

    @classmethod
    def start_host(cls):
        cls.kwin = VirtualKWin(mx.MONITOR_WIDTH, mx.MONITOR_HEIGHT, scale=cls.scale, xwayland=True)
        cls.session_env = {name: os.environ.get(name) for name in ("XAUTHORITY", "GDK_BACKEND")}
        os.environ.pop("GDK_BACKEND", None)
        os.environ.update(KDE_ENV, QT_QPA_PLATFORM="wayland", **cls.kwin.env)
        start_shell(cls.procs)
        cls.pointer = FakeInput(os.environ["WAYLAND_DISPLAY"])

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "pointer", None):
            cls.pointer.close()
        super().tearDownClass()
        for name, value in getattr(cls, "session_env", {}).items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        if getattr(cls, "kwin", None):
            cls.kwin.close()

    # Screenshots are in the output's device pixels, the pointer moves in
    # KWin's logical ones.
    def screenshot(self, name):
        return self.kwin.screenshot(mx.shot_path(name))

    def click_icon(self, box, button=1):
        time.sleep(max(0.0, mx.HostCase.last_click + desk.SEPARATE_CLICKS_S - time.monotonic()))
        self.pointer.click((box[0] + box[2] / 2) / self.scale, (box[1] + box[3] / 2) / self.scale, button)
        mx.HostCase.last_click = time.monotonic()

    def tray_end(self):
        """The panel's right half, clear of its light bottom edge: the tray alone."""
        half = mx.MONITOR_WIDTH * self.scale // 2
        return (half, 0, half, (PANEL - 2) * self.scale)

    def below_panel(self):
        return (0, PANEL * self.scale, mx.MONITOR_WIDTH * self.scale, (mx.MONITOR_HEIGHT - PANEL) * self.scale)

    def icon_box(self, name):
        return mx.icon_in_bar(lambda: self.screenshot(name), self.tray_end(), timeout=60)

    def changed_below_panel(self, before, name):
        return mx.changed_box(before, self.screenshot(name), self.below_panel())

    def popover_box(self, before, name, icon):
        """The popover's box below the panel, once the pointer has left the
        icon (whose highlight is no part of it); the panel left of the icon
        is as it was, uncovered."""
        self.pointer.move(mx.MONITOR_WIDTH // 2, mx.MONITOR_HEIGHT - 20)
        time.sleep(1)  # the highlight fades, the page paints
        after = self.screenshot(name)
        covered = mx.changed_box(before, after, (0, 0, icon[0] - 8, PANEL * self.scale))
        self.assertIsNone(covered, f"the popover covers the panel at {covered}")
        pop = mx.changed_box(before, after, self.below_panel())
        self.assertIsNotNone(pop, "the popover went again")
        return pop

    def assert_hangs_under(self, pop, x, what):
        edge = PANEL * self.scale
        self.assertLessEqual(pop[0], x + 1, f"{what} {pop} lies under x={x}")
        self.assertGreaterEqual(pop[0] + pop[2], x - 1, f"{what} {pop} lies under x={x}")
        self.assertLessEqual(pop[1], edge + 8, f"{what} {pop} hangs from the panel's edge at y={edge}")

    def xwayland_windows(self):
        """The program's windows Xwayland holds: none when it runs on Wayland."""
        return [wid for wid in desk.x_windows_named(desk.TITLE) if desk.x_window_info(wid)["mapped"]]

    def wait_shown(self, before, name, what):
        """Until something as wide as the popover shows below the panel (not
        a menu on its way out)."""
        def shown():
            box = self.changed_below_panel(before, name)
            return box if box and box[2] > 340 * self.scale else None
        try:
            desk.wait_until(shown, 15)
        except AssertionError:
            raise AssertionError(f"{what} does not show the popover; the program's log ends:\n"
                                 + self.app.output()[-2000:]) from None

    def hide_popover(self, before):
        self.app.invoke("hide_popover")
        desk.wait_until(lambda: self.changed_below_panel(before, f"{self.host}-hidden.png") is None, 10,
                        what="the popover to hide")

    def test_1_item_appears(self):
        self.wait_item_shown()
        box = self.icon_box(f"{self.host}-panel.png")
        self.assertLessEqual(box[3], PANEL * self.scale)
        self.assert_host_running("plasmashell", "kded5")

    def test_2_left_click_toggles_a_native_popover_under_the_icon(self):
        before = mx.shot_path(f"{self.host}-panel.png")
        box = self.icon_box(f"{self.host}-panel.png")
        cx = box[0] + box[2] // 2
        self.click_icon(box)
        self.wait_shown(before, f"{self.host}-popover.png", "a left click")
        pop = self.popover_box(before, f"{self.host}-popover.png", box)
        self.assert_hangs_under(pop, cx, "the popover")
        # 360 logical pixels wide, drawn at the output's scale by the program
        # itself: no X window of it on Xwayland for KWin to upscale.
        self.assertAlmostEqual(pop[2], 360 * self.scale, delta=24)
        self.assertEqual(self.xwayland_windows(), [], "the popover is an Xwayland window")
        self.click_icon(box)
        desk.wait_until(lambda: self.changed_below_panel(before, f"{self.host}-hidden.png") is None, 10,
                        what="a second click to hide the popover")

    def test_3_menu_open_shows_the_popover_under_the_pointer(self):
        before = mx.shot_path(f"{self.host}-panel.png")
        box = self.icon_box(f"{self.host}-panel.png")
        cx = box[0] + box[2] // 2
        self.click_icon(box, 3)
        menu = desk.wait_until(lambda: self.changed_below_panel(before, f"{self.host}-menu.png"), 15,
                               what="a right click to open the menu")
        time.sleep(0.5)
        menu = self.changed_below_panel(before, f"{self.host}-menu.png")
        self.assertLess(menu[2], 340 * self.scale, f"{menu} is as wide as the popover: Plasma draws our menu")
        self.addCleanup(self.hide_popover, before)
        self.pointer.keys(mx.keys_to_choose(self.app, "Open Tessary Vodivuved"))
        self.wait_shown(before, f"{self.host}-popover-menu.png", "the menu's Open")
        pop = self.popover_box(before, f"{self.host}-popover-menu.png", box)
        self.assert_hangs_under(pop, cx, "the popover opened from the menu")

    def test_4_popover_takes_the_keyboard_and_a_click_elsewhere_hides_it(self):
        """KWin 5.27 offers layer shell before focus on demand came to it:
        the popover still gets the keyboard, so its fields can be typed in,
        and loses it to a click elsewhere, which hides it."""
        before = mx.shot_path(f"{self.host}-panel.png")
        box = self.icon_box(f"{self.host}-panel.png")
        self.click_icon(box)
        self.wait_shown(before, f"{self.host}-popover-focus.png", "a left click")
        desk.wait_until(lambda: self.app.run_page_script("return document.hasFocus();"), 5,
                        what="the popover to have the keyboard")
        self.pointer.click(mx.MONITOR_WIDTH // 4, mx.MONITOR_HEIGHT // 2)
        desk.wait_until(lambda: self.changed_below_panel(before, f"{self.host}-hidden.png") is None, 10,
                        what="a click on the desktop to hide the popover")


def load_tests(loader, tests, pattern):
    hosts = [PlasmaWayland] if WAYLAND else [Plasma, PlasmaScale2, PlasmaTwoMonitors]
    return unittest.TestSuite(loader.loadTestsFromTestCase(host) for host in hosts)


if __name__ == "__main__":
    unittest.main()
