"""sway + waybar on wlroots' headless backend (sway as its own unprivileged
user, see headless_sway); waybar (whose tray is the StatusNotifier watcher),
the program and the test stay on the session's own bus and reach sway through
its sockets. The program runs on Wayland alone."""

import json
import os
import signal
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
WAYBAR_DARK_STYLE = "* { font-size: 12px; } window#waybar { background: #2e3440; color: #eceff4; }"
DESKTOP = (0x3b, 0x42, 0x52)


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
                                                     background=DESKTOP), 15)
        except AssertionError:
            raise AssertionError("the popover does not show; the program's log ends:\n"
                                 + self.app.output()[-2000:]) from None
        # Out of the way of what the screenshot measures only now: a user's
        # pointer rests on the icon while the program learns where it is.
        self.pointer.move(4, 4)
        time.sleep(1)
        pop = mx.differing_box(self.screenshot("sway-popover.png"), below, background=DESKTOP)
        self.assertLessEqual(pop[1], BAR + 8, f"the popover {pop} hangs from the bar")
        self.assertLessEqual(pop[0], cx + 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertGreaterEqual(pop[0] + pop[2], cx - 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertAlmostEqual(pop[2], 360, delta=24)
        self.app.invoke("hide_popover")
        desk.wait_until(lambda: self.below_bar("sway-hidden.png") is None, 10, what="the popover to hide")

    def below_bar(self, name):
        return mx.differing_box(self.screenshot(name), (0, BAR + 1, 1280, 800 - BAR - 1), background=DESKTOP)

    def test_3_middle_click_toggles_popover(self):
        box = self.icon_box("sway-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.pointer.click(cx, cy, 2)
        desk.wait_until(lambda: self.below_bar("sway-popover-middle.png"), 15,
                        what="a middle click to show the popover")
        self.pointer.move(4, 4)
        time.sleep(1)
        pop = self.below_bar("sway-popover-middle.png")
        self.assertLessEqual(pop[0], cx + 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertGreaterEqual(pop[0] + pop[2], cx - 1, f"the popover {pop} lies under the icon at x={cx}")
        self.app.invoke("hide_popover")
        desk.wait_until(lambda: self.below_bar("sway-hidden.png") is None, 10, what="the popover to hide")

    def test_4_right_click_opens_our_menu_and_its_open_the_popover(self):
        box = self.icon_box("sway-panel.png")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        self.pointer.click(cx, cy, 3)
        menu = desk.wait_until(lambda: self.below_bar("sway-menu.png"), 15, what="a right click to open a menu")
        time.sleep(0.5)
        menu = self.below_bar("sway-menu.png")
        # waybar draws the menu the item exports: as many rows as it has
        # visible entries, near the icon, and not the popover.
        rows = len(mx.menu_labels(self.app))
        self.assertLess(menu[2], 340, f"{menu} is as wide as the popover")
        self.assertGreaterEqual(menu[3], rows * 16, f"{menu} is too short for {rows} entries")
        self.assertLessEqual(menu[0], cx + 1)
        self.assertGreaterEqual(menu[0] + menu[2], cx - 40)
        # Its "Open" entry, one of evenly spaced rows, shows the popover hanging
        # from the bar where the pointer is.
        labels = mx.menu_labels(self.app)
        row = labels.index("Open Tessary Vodivuved")
        x, y = menu[0] + menu[2] // 2, menu[1] + int((row + 0.5) * menu[3] / rows)
        self.pointer.click(x, y)
        self.pointer.move(4, 4)
        pop = desk.wait_until(lambda: (lambda box: box if box and box[2] > 340 else None)(
            self.below_bar("sway-popover-menu.png")), 15, what="Open to show the popover")
        self.assertLessEqual(pop[1], BAR + 8, f"the popover {pop} hangs from the bar")
        self.assertLessEqual(pop[0], x + 1, f"the popover {pop} lies under the pointer at x={x}")
        self.assertGreaterEqual(pop[0] + pop[2], x - 1, f"the popover {pop} lies under the pointer at x={x}")
        self.app.invoke("hide_popover")
        desk.wait_until(lambda: self.below_bar("sway-hidden.png") is None, 10, what="the popover to hide")

    def test_5_icon_reads_on_a_dark_bar(self):
        with open(os.path.join(mx.SCRATCH, "waybar", "style.css"), "w") as out:
            out.write(WAYBAR_DARK_STYLE)
        for name, proc, _ in self.procs.started:
            if name == "waybar":
                proc.send_signal(signal.SIGUSR2)  # waybar reloads its style
        time.sleep(2)
        box = self.icon_box("sway-dark-panel.png")
        ratio, panel, glyph = mx.glyph_contrast(mx.shot_path("sway-dark-panel.png"), box)
        self.assertLess(mx.luminance(panel), 0.1, f"the bar is dark, not {panel}")
        self.assertGreaterEqual(ratio, 3.0, f"the icon {glyph} on the dark bar {panel}")


if __name__ == "__main__":
    unittest.main()
