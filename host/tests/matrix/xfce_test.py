"""XFCE 4.18 under Xvfb: xfwm4, xfsettingsd and one top panel holding the
systray plugin (which is also the StatusNotifier watcher), laid out in xfconf."""

import subprocess
import time
import unittest

import matrix_support as mx
from matrix_support import desk

PANEL_SIZE = 32


def xfconf(prop, kind, value, array=False):
    argv = ["xfconf-query", "-c", "xfce4-panel", "-p", prop, "-n", "-t", kind, "-s", str(value)]
    if array:
        argv.insert(-4, "-a")
    subprocess.run(argv, check=True, timeout=20)


class Xfce(mx.HostCase):
    host = "xfce"
    scale = 1  # Appearance's window scaling
    output = None  # the RandR output the panel is on, where not the primary

    @classmethod
    def start_host(cls):
        # One panel along the top edge: an expanding separator pushes the tray
        # to the right end, as on a default XFCE desktop.
        xfconf("/panels", "int", 1, array=True)
        xfconf("/panels/panel-1/position", "string", "p=6;x=0;y=0")
        xfconf("/panels/panel-1/position-locked", "bool", "true")
        xfconf("/panels/panel-1/length", "uint", 100)
        xfconf("/panels/panel-1/size", "uint", PANEL_SIZE)
        if cls.output:
            xfconf("/panels/panel-1/output-name", "string", cls.output)
        subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/plugin-ids", "-n",
                        "-a", "-t", "int", "-s", "1", "-t", "int", "-s", "2"], check=True, timeout=20)
        xfconf("/plugins/plugin-1", "string", "separator")
        xfconf("/plugins/plugin-1/expand", "bool", "true")
        xfconf("/plugins/plugin-1/style", "uint", 0)  # transparent
        xfconf("/plugins/plugin-2", "string", "systray")
        subprocess.run(["xfconf-query", "-c", "xsettings", "-p", "/Gdk/WindowScalingFactor", "-n", "-t", "int",
                        "-s", str(cls.scale)], check=True, timeout=20)
        cls.procs.start("xfwm4", ["xfwm4", "--compositor=off", "--sm-client-disable"])
        cls.procs.start("xfsettingsd", ["xfsettingsd", "--no-daemon", "--sm-client-disable"])
        # The panel takes the window scaling it finds at start: one that
        # starts before the settings are out switches later and keeps the
        # strut it reserved at first.
        desk.wait_until(lambda: mx.x_selection_owned("_XSETTINGS_S0"), 20, what="xfsettingsd's settings")
        cls.procs.start("xfce4-panel", ["xfce4-panel", "--sm-client-disable"])
        desk.wait_until(lambda: desk.name_has_owner(desk.WATCHER) or not cls.procs.alive("xfce4-panel"),
                        30, what="the panel's StatusNotifier watcher")
        if not desk.name_has_owner(desk.WATCHER):
            raise AssertionError("the panel took no StatusNotifier watcher name")

    def panel(self):
        for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                                  capture_output=True, text=True).stdout.split():
            info = desk.x_window_info(int(wid))
            if info["mapped"] and info["width"] > 600:
                return info
        raise AssertionError("no panel window is shown")

    def icon_box(self, name):
        panel = self.panel()
        # The right half of the bar holds nothing but the tray.
        right = (panel["x"] + panel["width"] // 2, panel["y"], panel["width"] // 2, panel["height"])
        return mx.icon_in_bar(lambda: mx.x_screenshot(name), right)

    def test_1_item_appears(self):
        self.wait_item_shown()
        self.box = type(self).box = self.icon_box(f"{self.host}-panel.png")
        self.assertLessEqual(self.box[2], PANEL_SIZE * self.scale)
        ratio, panel, glyph = mx.glyph_contrast(mx.shot_path(f"{self.host}-panel.png"), self.box)
        self.assertGreaterEqual(ratio, mx.MIN_ICON_CONTRAST, f"the icon {glyph} on the light panel {panel}")
        self.assert_host_running("xfce4-panel", "xfwm4")

    def test_2_left_click_opens_popover_under_icon(self):
        box = vars(type(self)).get("box") or self.icon_box(f"{self.host}-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.click_at(cx, cy)
        _, pop = mx.wait_popover()
        time.sleep(1)
        mx.x_screenshot(f"{self.host}-popover.png")
        panel = self.panel()
        self.assertLessEqual(pop["x"], cx + 1)
        self.assertGreaterEqual(pop["x"] + pop["width"], cx - 1)
        self.assertGreaterEqual(pop["y"], panel["y"] + panel["height"] - 2)
        self.assertLessEqual(pop["y"], panel["y"] + panel["height"] + 40)
        # The panel spans its monitor: the popover stays on that monitor,
        # whose bottom is the matrix displays' one.
        self.assertGreaterEqual(pop["x"], panel["x"])
        self.assertLessEqual(pop["x"] + pop["width"], panel["x"] + panel["width"])
        self.assertLessEqual(pop["y"] + pop["height"], mx.MONITOR_HEIGHT, "the popover runs off the bottom")
        self.app.invoke("hide_popover")
        mx.wait_popover(False)

    def test_3_middle_click_toggles_popover(self):
        box = vars(type(self)).get("box") or self.icon_box(f"{self.host}-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.click_at(cx, cy, 2)
        _, pop = mx.wait_popover()
        self.assertLessEqual(pop["x"], cx + 1)
        self.assertGreaterEqual(pop["x"] + pop["width"], cx - 1)
        self.app.invoke("hide_popover")
        mx.wait_popover(False)

    def test_3b_double_click_opens_popover_for_good(self):
        box = vars(type(self)).get("box") or self.icon_box(f"{self.host}-panel.png")
        self.double_click_opens_popover_for_good(box[0] + box[2] // 2, box[1] + box[3] // 2,
                                                 f"{self.host}-double-click.png")

    def test_4_menu_stop_stops_running_timer(self):
        self.page(mx.flows.START_TIMER)
        box = vars(type(self)).get("box") or self.icon_box(f"{self.host}-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.menu_stop_stops_running_timer(cx, cy, f"{self.host}-menu.png")


class XfceScale2(Xfce):
    """The same desktop at a window scaling of 2×: the panel reports clicks in
    logical pixels, the screen has twice as many."""

    host = "xfce-scale2"
    scale = 2


class XfceTwoMonitors(Xfce):
    """Two monitors side by side, the panel on the right one, which is not
    the primary: GDK knows no work area there, the panel's strut tells it."""

    host = "xfce-two-monitors"
    monitors = 2
    output = "DUMMY1"


class XfceTwoMonitorsScale2(XfceTwoMonitors):
    """The same at a window scaling of 2×: the right monitor's work area is
    shorter than the popover, which must shrink to what the panel leaves."""

    host = "xfce-two-monitors-scale2"
    scale = 2


if __name__ == "__main__":
    unittest.main()
