"""sway + waybar on wlroots' headless backend (sway as its own unprivileged
user, see headless_sway); waybar (whose tray is the StatusNotifier watcher),
the program and the test stay on the session's own bus and reach sway through
its sockets. The program runs on Wayland alone."""

import json
import os
import subprocess
import time
import unittest

import matrix_support as mx
from headless_sway import HeadlessSway
from matrix_support import desk
from virtual_pointer import VirtualPointer

BAR = 30
SWAY_CONFIG = f"""output HEADLESS-1 mode 1280x800 position 0 0
output * bg #3b4252 solid_color
default_border none
"""
WAYBAR_CONFIG = {"layer": "top", "position": "top", "height": BAR, "modules-right": ["tray"],
                 "tray": {"icon-size": 22, "spacing": 8}}
WAYBAR_STYLE = "* { font-size: 12px; } window#waybar { background: #e5e9f0; color: #2e3440; }"


class Sway(mx.HostCase):
    host = "sway"

    @classmethod
    def start_host(cls):
        cls.sway = HeadlessSway(SWAY_CONFIG, start=cls.procs.start)
        os.environ.update(cls.sway.env)
        for name in ("DISPLAY", "GDK_BACKEND"):
            os.environ.pop(name, None)
        bar = os.path.join(mx.SCRATCH, "waybar")
        os.makedirs(bar, exist_ok=True)
        with open(os.path.join(bar, "config"), "w") as out:
            json.dump(WAYBAR_CONFIG, out)
        with open(os.path.join(bar, "style.css"), "w") as out:
            out.write(WAYBAR_STYLE)
        cls.procs.start("waybar", ["waybar", "-c", os.path.join(bar, "config"), "-s",
                                   os.path.join(bar, "style.css")])
        desk.wait_until(lambda: desk.name_has_owner(desk.WATCHER) or not cls.procs.alive("waybar"), 30,
                        what="waybar's StatusNotifier watcher")
        if not desk.name_has_owner(desk.WATCHER):
            raise AssertionError("waybar took no StatusNotifier watcher name")
        cls.pointer = VirtualPointer(os.environ["WAYLAND_DISPLAY"], 1280, 800)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "pointer", None):
            cls.pointer.close()
        super().tearDownClass()
        if getattr(cls, "sway", None):
            cls.sway.close()

    def screenshot(self, name):
        path = mx.shot_path(name)
        subprocess.run(["grim", str(path)], check=True, timeout=30)
        return path

    def icon_box(self, name):
        return mx.icon_in_bar(lambda: self.screenshot(name), (640, 0, 640, BAR))

    def test_1_item_appears(self):
        self.wait_item_shown()
        box = self.icon_box("sway-panel.png")
        self.assertLessEqual(box[3], BAR)

    def test_2_popover_anchored_at_bar_near_icon(self):
        box = self.icon_box("sway-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.pointer.click(cx, cy)
        # On Wayland no client sees another's windows: the popover is found on
        # the screen, where the desktop's plain background ends.
        below = (0, BAR + 1, 1280, 800 - BAR - 1)
        try:
            desk.wait_until(lambda: mx.differing_box(self.screenshot("sway-popover.png"), below,
                                                     background=(0x3b, 0x42, 0x52)), 15)
        except AssertionError:
            raise AssertionError("the popover does not show; the program's log ends:\n"
                                 + self.app.output()[-2000:]) from None
        # Out of the way of what the screenshot measures only now: a user's
        # pointer rests on the icon while the program learns where it is.
        self.pointer.move(4, 4)
        time.sleep(1)
        pop = mx.differing_box(self.screenshot("sway-popover.png"), below, background=(0x3b, 0x42, 0x52))
        self.assertLessEqual(pop[1], BAR + 8, f"the popover {pop} hangs from the bar")
        self.assertLessEqual(pop[0], cx + 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertGreaterEqual(pop[0] + pop[2], cx - 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertAlmostEqual(pop[2], 360, delta=24)


if __name__ == "__main__":
    unittest.main()
