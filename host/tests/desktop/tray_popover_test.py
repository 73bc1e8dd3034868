"""The shipped program on a private desktop: its StatusNotifierItem, the
hidden popover, clicks, placement, focus loss, the watcher restarting, the log."""

import os
import subprocess
import time
import unittest
from pathlib import Path

from desktop_support import (APP_ID, SHIPPED_BINARY, WATCHER, App, GLib, mean_brightness,
                             name_has_owner, process_alive, screenshot, settle, tray_host_windows,
                             wait_until, x_window_info)

SCREEN_WIDTH = 1280
POPOVER_WIDTH = 360
TRAY_BAR_HEIGHT = 36  # the tray host's strut: the work area starts below it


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
        subprocess.run(["xdotool", "mousemove", str(icon_x), str(icon_y), "click", "1"], check=True)
        info = settle(lambda: x_window_info(wid), lambda i: i["mapped"], 5)
        self.assertTrue(info["mapped"])
        # Under the click point as far as the screen allows.
        self.assertEqual((info["x"], info["y"]),
                         (min(icon_x - POPOVER_WIDTH // 2, SCREEN_WIDTH - POPOVER_WIDTH), TRAY_BAR_HEIGHT))
        time.sleep(0.6)  # a separate click, not the second half of a double click
        subprocess.run(["xdotool", "click", "1"], check=True)
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden by a second click")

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

    def test_focus_loss_after_grace_hides(self):
        wid = self.app.popover()
        self.hide_popover(wid)
        other = subprocess.Popen(["xmessage", "-geometry", "+40+600", "focus target"])
        try:
            other_wid = wait_until(lambda: subprocess.run(
                ["xdotool", "search", "--class", "xmessage"], capture_output=True,
                text=True).stdout.split(), 5, what="the other window")[-1]
            self.app.click("Activate", 700, 18)
            wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
            time.sleep(0.6)  # past the 400 ms grace
            subprocess.run(["xdotool", "windowactivate", "--sync", other_wid], timeout=10)
            wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden on focus loss")
        finally:
            other.kill()
            other.wait()

    def test_watcher_restart_registers_again(self):
        session = Path(os.environ["DESKTOP_SESSION_DIR"])
        pid_file = session / "tray.pid"
        old_pid = int(pid_file.read_text())
        os.kill(old_pid, 15)
        wait_until(lambda: not process_alive(old_pid), 10, what="the old tray host to end")
        wait_until(lambda: not name_has_owner(WATCHER), 10, what="the watcher's name to be released")
        # The tray host itself sometimes dies right after a restart (a fault of
        # its own, seen in its log); start it again then: each start is one more
        # appearance of the watcher our item must answer.
        for _attempt in range(3):
            with open(session / "tray-restarted.log", "ab") as log:
                tray = subprocess.Popen(os.environ["DESKTOP_SESSION_TRAY_CMD"].split(), stdout=log,
                                        stderr=subprocess.STDOUT)
            pid_file.write_text(str(tray.pid))  # the session stops it at the end
            try:
                tray.wait(timeout=3)
            except subprocess.TimeoutExpired:
                break
        self.assertIsNone(tray.poll(), (session / "tray-restarted.log").read_text()[-2000:])
        wait_until(self.app.registered, 20,
                   what="registration with the new watcher")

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
