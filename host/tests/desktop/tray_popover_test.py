"""The shipped program on a private desktop: its StatusNotifierItem, the
hidden popover, clicks, placement, focus loss, the watcher restarting, the log."""

import os
import subprocess
import time
import unittest
from pathlib import Path

from desktop_support import (APP_ID, ITEM_IFACE, PAGE_LAYOUT, SEPARATE_CLICKS_S, SHIPPED_BINARY, TEST_BINARY, App, GLib, bus, mean_brightness,
                             screenshot, settle, start_tray_host, stop_tray_host, tray_host_windows,
                             wait_until, x_window_info)

SCREEN_WIDTH = 1280
SCREEN_HEIGHT = 800
POPOVER_WIDTH = 360
TRAY_BAR_HEIGHT = 36  # the tray host's strut: the work area starts below it



def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else None

class SecondLaunch(unittest.TestCase):
    """Started again from the application menu while it runs, before any
    click on the item: the popover shows under the item, which sits at the
    panel's right end (the session's tray is end-aligned)."""

    def test_second_launch_before_any_click_shows_the_popover_at_the_panels_end(self):
        app = App(SHIPPED_BINARY)
        self.addCleanup(app.stop)
        app.wait_registered()
        wid = app.popover()
        self.assertFalse(x_window_info(wid)["mapped"])
        app.launch_again()
        info = settle(lambda: x_window_info(wid), lambda i: i["mapped"], 5)
        self.assertTrue(info["mapped"], "a second launch shows the popover")
        bar = next(info for info in map(x_window_info, tray_host_windows()) if info["mapped"])
        icon_x = bar["x"] + bar["width"] - bar["height"] // 2
        self.assertEqual((info["x"] + info["width"], info["y"]), (SCREEN_WIDTH, TRAY_BAR_HEIGHT))
        self.assertLessEqual(info["x"], icon_x)
        self.assertTrue(app.registered(), "one instance: the second one handed over and ended")


def work_area():
    """The window manager's work area of the (single) desktop: x, y, width, height."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout
    return tuple(int(v) for v in out.split("=", 1)[1].split(",")[:4]) if "=" in out else None


class ShortWorkArea(unittest.TestCase):
    """A work area shorter than the popover's 540 pixels (a tall bottom dock
    under the top bar leaves 400): the popover keeps to it, shorter, and the
    page lays out in that height, nothing cut off but what its lists scroll;
    with room again, the popover has its full height."""

    SHORT = 400

    def start_dock(self, height):
        dock = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).parent / "strut_dock.py"), str(height)],
                                stdout=subprocess.PIPE, text=True, start_new_session=True)

        def close():
            if dock.poll() is None:
                dock.terminate()
                dock.wait(10)
                dock.stdout.close()
            wait_until(lambda: work_area()[3] == SCREEN_HEIGHT - TRAY_BAR_HEIGHT, 10, what="the work area back")
        self.addCleanup(close)
        wait_until(lambda: work_area()[3] == self.SHORT, 10, what="the dock's strut in the work area")
        return close

    def test_popover_keeps_to_a_short_work_area(self):
        close_dock = self.start_dock(SCREEN_HEIGHT - TRAY_BAR_HEIGHT - self.SHORT)
        app = App(TEST_BINARY, page_scripts=True)
        self.addCleanup(app.stop)
        app.wait_page_bridge()
        wid = app.popover()
        app.click("Activate", 700, 18)
        expected = (700 - POPOVER_WIDTH // 2, TRAY_BAR_HEIGHT, POPOVER_WIDTH, self.SHORT)
        info = settle(lambda: x_window_info(wid),
                      lambda i: i["mapped"] and (i["x"], i["y"], i["width"], i["height"]) == expected, 5)
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]), expected)
        # Whatever ends below the window sits in a list that scrolls, or is cut off.
        layout = settle(lambda: app.run_page_script(PAGE_LAYOUT),
                        lambda lay: lay["height"] == self.SHORT, 5)
        screenshot("popover-short-work-area.png")
        self.assertEqual(layout["height"], self.SHORT, "the page's viewport is the window's height")
        self.assertLessEqual(layout["page"], self.SHORT, "the page itself does not run past the window")
        self.assertEqual(layout["cut"], [], "nothing ends below the window outside a scrolling list")
        app.click("Activate", 700, 18)
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden")
        # With room again, the next opening has the popover's full height.
        close_dock()
        app.click("Activate", 700, 18)
        full = settle(lambda: x_window_info(wid), lambda i: i["mapped"] and i["height"] == 540, 5)
        self.assertEqual((full["y"], full["height"]), (TRAY_BAR_HEIGHT, 540))
        app.click("Activate", 700, 18)
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden")


class TrayAndPopover(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Given the test build's script folder too: the shipped program must ignore it.
        cls.app = App(SHIPPED_BINARY, page_scripts=True)
        cls.addClassCleanup(cls.app.stop)
        cls.app.wait_registered()

    def hide_popover(self, wid):
        if x_window_info(wid)["mapped"]:
            self.app.click("Activate", 600, 10)
            wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden")

    def test_item_properties(self):
        # A symbolic icon name in our own theme folder, and no pixels beside
        # it: hosts that prefer pixels (Plasma) would not recolour them.
        self.assertEqual(self.app.item("IconPixmap"), [])
        icon_name, _, tip_title, tip_body = self.app.item("ToolTip")
        self.assertEqual(icon_name, self.app.item("IconName"))
        self.assertTrue(icon_name.endswith("-symbolic"))
        self.assertEqual((tip_title, tip_body), ("Tessary Vodivuved", ""))
        self.assertEqual(self.app.item("ItemIsMenu"), False)
        self.assertEqual(self.app.item("Menu"), "/MenuBar")
        self.assertEqual(self.app.item("XAyatanaLabel"), "")
        self.assertEqual(self.app.item("Status"), "Active")
        self.assertEqual(self.app.item("Id"), APP_ID)
        svg = Path(self.app.item("IconThemePath")) / "hicolor/scalable/apps" / f"{icon_name}.svg"
        self.assertTrue(svg.is_file())
        # Filled shapes in the class Plasma recolours; no strokes, which
        # symbolic recolouring turns into filled discs.
        text = svg.read_text()
        self.assertIn('class="ColorScheme-Text"', text)
        self.assertNotIn("stroke", text)

    def test_popover_exists_hidden_undecorated(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        info = x_window_info(wid)
        self.assertFalse(info["mapped"])
        self.assertEqual((info["width"], info["height"]), (POPOVER_WIDTH, 540))
        props = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"],
                               capture_output=True, text=True).stdout
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", props)

    def test_clicks_toggle_under_the_click_point(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        cases = [  # method, click point, expected top-left after clamping into the work area
            ("Activate", (700, 18), (700 - POPOVER_WIDTH // 2, TRAY_BAR_HEIGHT)),
            ("SecondaryActivate", (400, 20), (400 - POPOVER_WIDTH // 2, TRAY_BAR_HEIGHT)),
            ("Activate", (1270, 18), (SCREEN_WIDTH - POPOVER_WIDTH, TRAY_BAR_HEIGHT)),
            # 300 + 540 would cross the screen's bottom edge (800).
            ("Activate", (20, 300), (0, 800 - 540)),
        ]
        for method, (x, y), expected in cases:
            with self.subTest(method=method, click=(x, y)):
                self.app.click(method, x, y)
                wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
                info = settle(lambda: x_window_info(wid), lambda i: (i["x"], i["y"]) == expected, 3)
                self.app.click(method, x, y)
                self.assertEqual((info["x"], info["y"]), expected)
                wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden again")

    def test_click_on_the_tray_host(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        bar = next(info for info in map(x_window_info, tray_host_windows()) if info["mapped"])
        # The only item sits at the bar's right end (the session's tray is end-aligned).
        icon_x, icon_y = bar["x"] + bar["width"] - bar["height"] // 2, bar["y"] + bar["height"] // 2
        # The host draws the icon a moment after the registration; the glyph
        # darkens the light bar there.
        wait_until(lambda: mean_brightness(screenshot("tray-bar.png"), bar["x"] + bar["width"] - bar["height"],
                                           bar["y"], bar["height"], bar["height"]) < 0.6, 10,
                   interval=0.2, what="the icon drawn in the tray")
        time.sleep(SEPARATE_CLICKS_S)  # not the second half of a double click with the last one
        subprocess.run(["xdotool", "mousemove", str(icon_x), str(icon_y), "click", "1"], check=True)
        info = settle(lambda: x_window_info(wid), lambda i: i["mapped"], 5)
        self.assertTrue(info["mapped"])
        # Under the click point as far as the screen allows.
        self.assertEqual((info["x"], info["y"]),
                         (min(icon_x - POPOVER_WIDTH // 2, SCREEN_WIDTH - POPOVER_WIDTH), TRAY_BAR_HEIGHT))
        time.sleep(SEPARATE_CLICKS_S)  # a separate click, not the second half of a double click
        subprocess.run(["xdotool", "click", "1"], check=True)
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden by a second click")
        time.sleep(SEPARATE_CLICKS_S)  # the next test's first click is one of its own

    def test_page_is_drawn_in_the_popover(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        self.app.click("Activate", 700, 18)
        info = wait_until(lambda: (lambda i: i if i["mapped"] else None)(x_window_info(wid)), 5,
                          what="popover shown")
        time.sleep(1.0)  # first paint of the page
        shot = screenshot("popover-open.png")
        # The root window is black; the page paints a light panel.
        brightness = mean_brightness(shot, info["x"], info["y"], info["width"], info["height"])
        self.assertGreater(brightness, 0.3)
        self.hide_popover(wid)

    def test_watcher_restart_registers_again(self):
        stop_tray_host()
        # Each start of the tray host is one more appearance of the watcher
        # our item must answer.
        start_tray_host()
        wait_until(self.app.registered, 20, what="registration with the new watcher")

    def test_double_activation_is_one_gesture(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        # XFCE and Plasma pass both clicks of a double click on.
        self.app.click("Activate", 700, 18)
        self.app.click("Activate", 700, 18, separate=False)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
        time.sleep(1)
        self.assertTrue(x_window_info(wid)["mapped"], "the second click of a double click closed the popover")
        # A click of its own after that still closes it.
        self.app.click("Activate", 700, 18)
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden by a later click")

    def test_a_flood_of_activations_costs_nothing(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        connection = bus()
        loop = GLib.MainLoop()
        flood = [("Activate", 10000), ("SecondaryActivate", 2000), ("ContextMenu", 2000)]
        pending = [sum(count for _, count in flood)]
        failures = []

        def answered(conn, result):
            try:
                conn.call_finish(result)
            except GLib.Error as error:
                failures.append(error.message)
            pending[0] -= 1
            if pending[0] == 0:
                loop.quit()
        for method, count in flood:
            for _ in range(count):
                connection.call(self.app.bus_name, "/StatusNotifierItem", ITEM_IFACE, method,
                                GLib.Variant("(ii)", (700, 18)), None, 0, 120000, None, answered)
        # One toggle per call took minutes: a flood answered must leave the
        # item answering at once.
        GLib.timeout_add_seconds(60, loop.quit)
        loop.run()
        self.assertEqual((pending[0], failures[:3]), (0, []), "calls left unanswered after 60 s")
        self.assertEqual(str(self.app.item("Status")), "Active")
        subprocess.run(["xdotool", "key", "Escape"], check=True)  # our menu, if the flood opened it
        time.sleep(1)
        # Past the flood, a click of its own still toggles.
        was_shown = x_window_info(wid)["mapped"]
        self.app.click("Activate", 700, 18)
        wait_until(lambda: x_window_info(wid)["mapped"] != was_shown, 5, what="a click after the flood to toggle")
        self.hide_popover(wid)

    def test_focus_taken_by_another_window_hides(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        other = subprocess.Popen(["xmessage", "-geometry", "+40+600", "focus thief"])
        try:
            other_wid = wait_until(lambda: subprocess.run(
                ["xdotool", "search", "--class", "xmessage"], capture_output=True,
                text=True).stdout.split(), 5, what="the other window")[-1]
            # Past the 400 ms grace after opening, and within it: a focus
            # taken for good then hides the popover once the grace ends.
            for when, wait_s in (("after the grace", 0.6), ("within the grace", 0)):
                with self.subTest(when):
                    self.app.click("Activate", 700, 18)
                    wait_until(lambda: x_window_info(wid)["mapped"], 5, interval=0.01, what="popover shown")
                    # The window manager focuses the new popover a moment after
                    # it maps; a thief that came before that would be no focus
                    # loss of ours at all.
                    try:
                        wait_until(lambda: active_window() == wid, 0.3, interval=0.01)
                    except AssertionError:
                        pass
                    time.sleep(wait_s)
                    subprocess.run(["xdotool", "windowactivate", other_wid], timeout=10)
                    wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden on focus loss")
        finally:
            other.kill()
            other.wait()

    def test_second_launch_shows_the_popover_under_the_last_click(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        self.app.click("SecondaryActivate", 400, 20)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
        self.app.click("SecondaryActivate", 400, 20)
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden")
        for state in ("hidden", "already shown"):
            with self.subTest(state):
                self.app.launch_again()
                info = settle(lambda: x_window_info(wid), lambda i: i["mapped"], 5)
                self.assertTrue(info["mapped"])
                self.assertEqual((info["x"], info["y"]), (400 - POPOVER_WIDTH // 2, TRAY_BAR_HEIGHT))
        self.hide_popover(wid)

    def test_shipped_program_runs_no_page_scripts(self):
        name = self.app.start_page_script("return 'ran';")
        time.sleep(2.0)
        self.assertEqual(sorted(p.name for p in self.app.scripts.iterdir()), [f"{name}.js"])

    def test_log_file_in_state_folder(self):
        state = Path(os.environ.get("XDG_STATE_HOME", Path.home() / ".local/state"))
        log = state / APP_ID / "Tessary Vodivuved.log"
        wait_until(log.is_file, 5, what="the log file")
        lines = log.read_text().splitlines()
        self.assertTrue(lines)
        self.assertRegex(lines[0], r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[(INFO|WARN|ERROR)\]\[[^\]]+\] ")


if __name__ == "__main__":
    unittest.main()
