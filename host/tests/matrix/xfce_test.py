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

    @classmethod
    def start_host(cls):
        # One panel along the top edge: an expanding separator pushes the tray
        # to the right end, as on a default XFCE desktop.
        xfconf("/panels", "int", 1, array=True)
        xfconf("/panels/panel-1/position", "string", "p=6;x=0;y=0")
        xfconf("/panels/panel-1/position-locked", "bool", "true")
        xfconf("/panels/panel-1/length", "uint", 100)
        xfconf("/panels/panel-1/size", "uint", PANEL_SIZE)
        subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/plugin-ids", "-n",
                        "-a", "-t", "int", "-s", "1", "-t", "int", "-s", "2"], check=True, timeout=20)
        xfconf("/plugins/plugin-1", "string", "separator")
        xfconf("/plugins/plugin-1/expand", "bool", "true")
        xfconf("/plugins/plugin-1/style", "uint", 0)  # transparent
        xfconf("/plugins/plugin-2", "string", "systray")
        cls.procs.start("xfwm4", ["xfwm4", "--compositor=off", "--sm-client-disable"])
        cls.procs.start("xfsettingsd", ["xfsettingsd", "--no-daemon", "--sm-client-disable"])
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
        self.box = type(self).box = self.icon_box("xfce-panel.png")
        self.assertLessEqual(self.box[2], PANEL_SIZE)
        self.assert_host_running("xfce4-panel", "xfwm4")

    def test_2_left_click_opens_popover_under_icon(self):
        box = getattr(type(self), "box", None) or self.icon_box("xfce-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "1"], check=True)
        _, pop = mx.wait_popover()
        time.sleep(1)
        mx.x_screenshot("xfce-popover.png")
        panel = self.panel()
        self.assertLessEqual(pop["x"], cx + 1)
        self.assertGreaterEqual(pop["x"] + pop["width"], cx - 1)
        self.assertGreaterEqual(pop["y"], panel["y"] + panel["height"] - 2)
        self.assertLessEqual(pop["y"], panel["y"] + panel["height"] + 40)
        self.app.invoke("hide_popover")
        mx.wait_popover(False)

    def test_3_middle_click_toggles_popover(self):
        box = getattr(type(self), "box", None) or self.icon_box("xfce-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy), "click", "2"], check=True)
        _, pop = mx.wait_popover()
        self.assertLessEqual(pop["x"], cx + 1)
        self.assertGreaterEqual(pop["x"] + pop["width"], cx - 1)
        self.app.invoke("hide_popover")
        mx.wait_popover(False)

    def test_4_menu_stop_stops_running_timer(self):
        self.page(mx.flows.START_TIMER)
        box = getattr(type(self), "box", None) or self.icon_box("xfce-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.menu_stop_stops_running_timer(cx, cy, "xfce-menu.png")


if __name__ == "__main__":
    unittest.main()
