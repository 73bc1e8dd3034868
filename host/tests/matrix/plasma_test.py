"""KDE Plasma 5.27 under Xvfb: kded5 with its statusnotifierwatcher module,
kwin_x11 and plasmashell with one top panel holding only the system tray.
The same session is checked in Breeze, then switched to Breeze Dark."""

import os
import subprocess
import time
import unittest

import matrix_support as mx
from matrix_support import desk

PANEL = 40
TRAY_PLASMOIDS = ",".join([
    "org.kde.plasma.battery", "org.kde.plasma.clipboard", "org.kde.plasma.devicenotifier",
    "org.kde.plasma.keyboardlayout", "org.kde.plasma.manage-inputmethod", "org.kde.plasma.mediacontroller",
    "org.kde.plasma.notifications", "touchpad"])

# A top panel with the system tray alone, and a tray that loads none of its
# own plasmoids, so the panel shows our item and nothing that could be taken for it.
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

[Containments][1][Applets][2][Configuration]
PreloadWeight=100
SystrayContainmentId=3

[Containments][1][General]
AppletOrder=2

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


class Plasma(mx.HostCase):
    host = "plasma"

    @classmethod
    def start_host(cls):
        os.environ.update(KDE_ENV)
        config = os.environ["XDG_CONFIG_HOME"]
        with open(os.path.join(config, "plasma-org.kde.plasma.desktop-appletsrc"), "w") as out:
            out.write(APPLETS)
        with open(os.path.join(config, "plasmashellrc"), "w") as out:
            out.write(SHELLRC)
        cls.procs.start("kded5", ["kded5"])
        desk.wait_until(lambda: desk.name_has_owner("org.kde.kded5") or not cls.procs.alive("kded5"), 30,
                        what="kded5")
        desk.call("org.kde.kded5", "/kded", "org.kde.kded5", "loadModule",
                  desk.GLib.Variant("(s)", ("statusnotifierwatcher",)), "(b)", timeout_ms=60000)
        desk.wait_until(lambda: desk.name_has_owner(desk.WATCHER), 20, what="kded's StatusNotifier watcher")
        cls.procs.start("kwin_x11", ["kwin_x11", "--replace"])
        cls.procs.start("plasmashell", ["plasmashell", "--no-respawn"])
        desk.wait_until(lambda: cls.panel_window() or not cls.procs.alive("plasmashell"), 90,
                        what="plasmashell's panel")
        if not cls.procs.alive("plasmashell"):
            raise AssertionError("plasmashell ended")

    @staticmethod
    def panel_window():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "plasmashell"],
                             capture_output=True, text=True).stdout.split()
        for wid in map(int, out):
            info = desk.x_window_info(wid)
            if info["mapped"] and info["width"] >= 1000 and info["height"] <= PANEL + 8 and info["y"] == 0:
                return info
        return None

    def icon_box(self, name):
        panel = self.panel_window()
        self.assertIsNotNone(panel, "the panel is gone")
        return mx.icon_in_bar(lambda: mx.x_screenshot(name),
                              (panel["x"], panel["y"], panel["width"], panel["height"]))

    def check_scheme(self, scheme):
        box = self.icon_box(f"plasma-{scheme}-panel.png")
        self.assertLessEqual(box[2], PANEL)
        # A left click toggles the popover.
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1"], check=True)
        _, pop = mx.wait_popover()
        time.sleep(1)
        mx.x_screenshot(f"plasma-{scheme}-popover.png")
        self.assertLessEqual(pop["x"], cx + 1)
        self.assertGreaterEqual(pop["x"] + pop["width"], cx - 1)
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1"], check=True)
        mx.wait_popover(False)
        ratio, panel, glyph = mx.glyph_contrast(mx.shot_path(f"plasma-{scheme}-panel.png"), box)
        self.assertGreaterEqual(ratio, 3.0, f"the icon {glyph} on the {scheme} panel {panel}")
        return panel

    def test_1_item_appears(self):
        self.wait_item_shown()
        self.icon_box("plasma-breeze-panel.png")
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
        box = self.icon_box("plasma-breeze-dark-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "2"], check=True)
        _, pop = mx.wait_popover()
        self.assertLessEqual(pop["x"], cx + 1)
        self.assertGreaterEqual(pop["x"] + pop["width"], cx - 1)
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "2"], check=True)
        mx.wait_popover(False)

    def test_5_right_click_menu_stop_stops_running_timer(self):
        self.page(mx.flows.START_TIMER)
        self.app.invoke("hide_popover")
        mx.wait_popover(False)
        box = self.icon_box("plasma-breeze-dark-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.menu_stop_stops_running_timer(cx, cy, "plasma-menu.png")


if __name__ == "__main__":
    unittest.main()
