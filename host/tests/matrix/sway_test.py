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
WAYBAR_BACKGROUND = (0xe5, 0xe9, 0xf0)
# The lookup of a host that keeps an icon theme of the item's folder alone.
ICON_LOOKUP = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
theme = Gtk.IconTheme.new()
theme.set_search_path([sys.argv[1]])
print("found" if theme.lookup_icon(sys.argv[2], 22, 0) else "missing")
"""


class Sway(mx.HostCase):
    host = "sway"
    installed = True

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
        # The installed copy names its icon in its own theme folder. A host
        # that searches only that folder, as a theme of its own, finds it
        # there; waybar, which would paint the dark symbolic glyph as it is,
        # is given the outlined pixels and no name, so it draws no placeholder.
        name, folder = str(self.app.item("IconName")), str(self.app.item("IconThemePath"))
        self.assertEqual(name, "tessary-vodivuved-symbolic")
        lookup = subprocess.run(["/usr/bin/python3", "-c", ICON_LOOKUP, folder, name], capture_output=True, text=True)
        self.assertEqual(lookup.stdout.strip(), "found", f"{name} in the theme at {folder}: {lookup.stderr}")
        waybar_log = (mx.SCRATCH / "waybar.log").read_text(errors="replace")
        self.assertNotIn("Could not find an icon named", waybar_log)
        ratio, panel, glyph = mx.glyph_contrast(mx.shot_path("sway-panel.png"), box)
        self.assertGreaterEqual(ratio, mx.MIN_ICON_CONTRAST, f"the icon {glyph} on the light bar {panel}")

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
        desk.wait_until(lambda: self.below_bar("sway-menu.png"), 15, what="a right click to open a menu")
        # waybar draws the menu the item exports: as many rows as it has
        # visible entries, near the icon, and not the popover. It is read once
        # it shows a line of text for each of them and has stopped changing;
        # its top lies under the bar, so its rows are found by their labels.
        rows = len(mx.menu_labels(self.app))
        shots = []

        def settled():
            menu = self.below_bar("sway-menu.png")
            if not menu:
                return None
            right = min(menu[0] + menu[2], box[0]) - 4
            lines = mx.text_lines(mx.shot_path("sway-menu.png"), menu[0] + 4, right, menu[1] + menu[3] - 4)
            shots.append((menu, lines))
            return shots[-1] if len(lines) == rows and len(shots) > 1 and shots[-1] == shots[-2] else None
        try:
            menu, lines = desk.wait_until(settled, 10, interval=0.3)
        except AssertionError:
            raise AssertionError(f"the menu never showed {rows} settled rows: {shots[-3:]}") from None
        self.assertLess(menu[2], 340, f"{menu} is as wide as the popover")
        self.assertLessEqual(menu[0], cx + 1)
        self.assertGreaterEqual(menu[0] + menu[2], cx - 40)
        # Its "Open" entry shows the popover hanging from the bar where the
        # pointer is.
        row = mx.menu_labels(self.app).index("Open Tessary Vodivuved")
        x, y = menu[0] + menu[2] // 2, lines[row]
        self.pointer.click(x, y)
        self.pointer.move(4, 4)

        def popover():
            return (lambda box: box if box and box[2] > 340 else None)(self.below_bar("sway-popover-menu.png"))
        try:
            pop = desk.wait_until(popover, 5, what="Open to show the popover")
        except AssertionError:
            # A menu that takes no click yet on a loaded machine is still there,
            # unchanged: the user would click again.
            if self.below_bar("sway-popover-menu.png") != menu:
                raise AssertionError(f"Open at ({x}, {y}) in the menu {menu} with rows at {lines} did not show "
                                     f"the popover; below the bar now: {self.below_bar('sway-popover-menu.png')}; "
                                     "the program's log ends:\n" + self.app.output()[-2000:]) from None
            self.pointer.click(x, y)
            self.pointer.move(4, 4)
            try:
                pop = desk.wait_until(popover, 10, what="Open to show the popover")
            except AssertionError:
                raise AssertionError(f"Open at ({x}, {y}) in the menu {menu} with rows at {lines} did not show "
                                     f"the popover; below the bar now: {self.below_bar('sway-popover-menu.png')}; "
                                     "the program's log ends:\n" + self.app.output()[-2000:]) from None
        self.assertLessEqual(pop[1], BAR + 8, f"the popover {pop} hangs from the bar")
        self.assertLessEqual(pop[0], x + 1, f"the popover {pop} lies under the pointer at x={x}")
        self.assertGreaterEqual(pop[0] + pop[2], x - 1, f"the popover {pop} lies under the pointer at x={x}")
        self.app.invoke("hide_popover")
        desk.wait_until(lambda: self.below_bar("sway-hidden.png") is None, 10, what="the popover to hide")

    def swaymsg(self, *command):
        done = subprocess.run(["swaymsg", *command], capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 0, f"swaymsg {' '.join(command)}: {done.stdout}{done.stderr}")
        return done.stdout

    def hide_popover(self, below):
        self.app.invoke("hide_popover")
        desk.wait_until(lambda: mx.differing_box(self.screenshot("sway-hidden.png"), below, background=DESKTOP)
                        is None, 10, what="the popover to hide")

    def open_popover_at(self, cx, cy, below, shot):
        """Clicks the icon at (cx, cy) and answers the popover's box in `below`
        (device pixels), the pointer out of the way again. The popover is
        hidden again once the test is over, passed or not."""
        self.addCleanup(self.hide_popover, below)
        self.pointer.click(cx, cy)
        try:
            desk.wait_until(lambda: mx.differing_box(self.screenshot(shot), below, background=DESKTOP), 15)
        except AssertionError:
            raise AssertionError("the popover does not show; the program's log ends:\n"
                                 + self.app.output()[-2000:]) from None
        self.pointer.move(4, 4)
        time.sleep(1)
        return mx.differing_box(self.screenshot(shot), below, background=DESKTOP)

    def test_4_short_output_at_scale_2(self):
        """The one output at scale 2: 640 × 400 logical pixels, of which the
        bar leaves 370, shorter than the popover's 540. The icon shows on the
        bar at twice its size; a click hangs the popover from the bar under
        it, whole on the output, as tall as the bar leaves, its page laid out
        in that height with only its lists scrolling. At scale 1 again it is
        540 tall. (Before the second output comes: grim's screenshots and the
        pointer's extent stay the output's 1280 × 800 device pixels.)"""
        def set_scale(scale, shot):
            # Row 40 is the bar's at scale 2, the desktop's at scale 1.
            self.swaymsg("output", "HEADLESS-1", "scale", str(scale))
            colour = WAYBAR_BACKGROUND if scale == 2 else DESKTOP
            desk.wait_until(lambda: mx.pixels(self.screenshot(shot), 320, BAR + 10, 1, 1)[0][0] == colour, 15,
                            what=f"waybar drawn at scale {scale}")
            return mx.icon_in_bar(lambda: self.screenshot(shot), (640, 0, 640, scale * BAR))

        scale = 2
        self.addCleanup(self.swaymsg, "output", "HEADLESS-1", "scale", "1")
        box = set_scale(scale, "sway-scale2-panel.png")
        bar = scale * BAR
        self.assertGreater(box[3], BAR, f"the icon {box} is drawn at the output's scale")
        ratio, panel, glyph = mx.glyph_contrast(mx.shot_path("sway-scale2-panel.png"), box)
        self.assertGreaterEqual(ratio, mx.MIN_ICON_CONTRAST, f"the icon {glyph} on the bar {panel}")
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        below = (0, bar + 1, 1280, 800 - bar - 1)
        room = 800 // scale - BAR
        self.open_popover_at(cx, cy, below, "sway-scale2-popover.png")
        layout = desk.wait_until(lambda: (lambda lay: lay if lay["height"] <= room else None)(self.page(desk.PAGE_LAYOUT)),
                                 10, what=f"the page laid out in the {room} logical pixels the bar leaves")
        pop = mx.differing_box(self.screenshot("sway-scale2-popover.png"), below, background=DESKTOP)
        self.assertLessEqual(pop[1], bar + 8 * scale, f"the popover {pop} hangs from the bar")
        self.assertLessEqual(pop[0], cx + 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertGreaterEqual(pop[0] + pop[2], cx - 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertAlmostEqual(pop[2], 360 * scale, delta=24 * scale)
        self.assertEqual((layout["width"], layout["height"], layout["ratio"]), (360, room, scale),
                         "the page fills the popover, one CSS pixel a logical pixel")
        self.assertLessEqual(layout["page"], room, "the page itself does not run past the popover")
        self.assertEqual(layout["cut"], [], "nothing ends below the popover outside a scrolling list")
        self.hide_popover(below)
        box = set_scale(1, "sway-panel.png")
        self.open_popover_at(box[0] + box[2] // 2, box[1] + box[3] // 2, (0, BAR + 1, 1280, 800 - BAR - 1),
                             "sway-scale1-popover.png")
        full = desk.wait_until(lambda: (lambda lay: lay if lay["height"] == 540 else None)(self.page(desk.PAGE_LAYOUT)),
                               10, what="the popover's full 540 pixels with room again")
        self.assertEqual((full["width"], full["ratio"]), (360, 1))

    def test_5_icon_on_a_second_wider_output(self):
        """A second output, wider than the first and right of it, with its own
        bar: a click on that bar's icon opens the popover on that output, under
        the icon, and nothing on the first. (Before the dark bar's restyling:
        waybar, reloaded after the output came, stacks a second bar on it.)"""
        before = {o["name"] for o in json.loads(self.swaymsg("-t", "get_outputs", "-r"))}
        self.swaymsg("create_output")
        (second,) = desk.wait_until(lambda: {o["name"] for o in json.loads(self.swaymsg("-t", "get_outputs", "-r"))}
                                    - before, 10, what="sway's new output")
        self.swaymsg("output", second, "mode", "1600x900", "position", "1280", "0")
        self.pointer.width, self.pointer.height = 2880, 900  # the layout's extent now
        bar_2 = (1280 + 800, 0, 800, BAR)
        box = mx.icon_in_bar(lambda: self.screenshot("sway-two-outputs-panel.png"), bar_2)
        cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
        pop = self.open_popover_at(cx, cy, (1280, BAR + 1, 1600, 900 - BAR - 1), "sway-two-outputs-popover.png")
        self.assertLessEqual(pop[1], BAR + 8, f"the popover {pop} hangs from the bar")
        self.assertLessEqual(pop[0], cx + 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertGreaterEqual(pop[0] + pop[2], cx - 1, f"the popover {pop} lies under the icon at x={cx}")
        self.assertAlmostEqual(pop[2], 360, delta=24)
        first = mx.differing_box(mx.shot_path("sway-two-outputs-popover.png"), (0, BAR + 1, 1280, 800 - BAR - 1),
                                 background=DESKTOP)
        self.assertIsNone(first, "nothing opens on the first output")

    def test_6_icon_reads_on_a_dark_bar(self):
        with open(os.path.join(mx.SCRATCH, "waybar", "style.css"), "w") as out:
            out.write(WAYBAR_DARK_STYLE)
        for name, proc, _ in self.procs.started:
            if name == "waybar":
                proc.send_signal(signal.SIGUSR2)  # waybar reloads its style
        time.sleep(2)
        box = self.icon_box("sway-dark-panel.png")
        ratio, panel, glyph = mx.glyph_contrast(mx.shot_path("sway-dark-panel.png"), box)
        self.assertLess(mx.luminance(panel), 0.1, f"the bar is dark, not {panel}")
        self.assertGreaterEqual(ratio, mx.MIN_ICON_CONTRAST, f"the icon {glyph} on the dark bar {panel}")


if __name__ == "__main__":
    unittest.main()
