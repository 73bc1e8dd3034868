"""The item's own menu over com.canonical.dbusmenu, as tray hosts read it: its
layout, the page's timer state in it, choices reaching the page; and the
XEmbed fallback when no StatusNotifier watcher runs."""

import os
import subprocess
import time
import unittest
from pathlib import Path

from desktop_support import (SHIPPED_BINARY, TEST_BINARY, TITLE, WATCHER, App, GLib, call, name_has_owner,
                             settle, start_tray_host, stop_group, stop_tray_host, wait_until, x_window_info,
                             x_windows_named)

MENU_IFACE = "com.canonical.dbusmenu"
DOT = "\u00b7"
RUNNING = {"timer": "running", "entry": "Website redesign"}


class DbusMenu:
    def __init__(self, app):
        self.app = app
        self.path = app.item("Menu")

    def layout(self):
        """{id: (label, visible, enabled, type)} of the root's children, in order."""
        _revision, (root_id, _props, children) = call(
            self.app.bus_name, self.path, MENU_IFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
            "(u(ia{sv}av))")
        assert root_id == 0
        entries = {}
        for child_id, props, _children in children:
            entries[child_id] = (props.get("label", ""), props.get("visible", True), props.get("enabled", True),
                                 props.get("type", "standard"))
        return entries

    def shown(self):
        return [(number, label) for number, (label, visible, _e, kind) in self.layout().items()
                if visible and kind != "separator"]

    def click(self, number):
        call(self.app.bus_name, self.path, MENU_IFACE, "Event",
             GLib.Variant("(isvu)", (number, "clicked", GLib.Variant("i", 0), 0)))


class TrayMenu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App(TEST_BINARY, page_scripts=True)
        cls.addClassCleanup(cls.app.stop)
        cls.app.wait_page_bridge()
        cls.menu = DbusMenu(cls.app)
        # The page (signed out here) tells the host its state once at start.
        time.sleep(1.0)

    def set_menu(self, menu):
        self.assertEqual(self.app.invoke("set_tray_menu", {"menu": menu}), {"ok": None})

    def test_1_layout_while_signed_out(self):
        self.set_menu(None)
        layout = self.menu.layout()
        self.assertEqual(sorted(layout), list(range(1, 10)), "fixed numbers, hidden entries kept")
        self.assertEqual(layout[1][0], "No timer running")
        self.assertFalse(layout[1][2], "the state line cannot be chosen")
        self.assertEqual(self.menu.shown(), [(1, "No timer running"), (2, "Open Tessary Vodivuved"),
                                             (9, "Quit Tessary Vodivuved")])

    def test_2_running_timer_in_first_line_tooltip_and_actions(self):
        started = int(time.time() * 1000) - (65 * 60 + 10) * 1000
        self.assertEqual(self.app.invoke("set_tray_timer", {"timer": {"startedAtMs": started, "pausedSeconds": 0}}),
                         {"ok": None})
        self.set_menu(RUNNING)
        shown = settle(self.menu.shown, lambda s: s[0][1].startswith("1:05"), 5)
        self.assertEqual(shown, [(1, f"1:05 {DOT} Website redesign"), (2, "Open Tessary Vodivuved"),
                                 (4, "Pause"), (6, "Stop"), (9, "Quit Tessary Vodivuved")])
        self.assertEqual(self.app.item("ToolTip")[3], f"1:05 {DOT} Website redesign")
        self.set_menu({"timer": "paused", "entry": "Website_redesign"})
        shown = settle(self.menu.shown, lambda s: s[0][1].startswith("Paused"), 5)
        # dbusmenu reads "_" as a mnemonic mark: ours are doubled.
        self.assertEqual(shown[0], (1, f"Paused {DOT} Website__redesign"))
        self.assertEqual([n for n, _ in shown], [1, 2, 5, 6, 9])
        self.set_menu({"timer": "idle", "continueEntry": "Client call"})
        self.assertEqual(settle(self.menu.shown, lambda s: len(s) == 4, 5),
                         [(1, "No timer running"), (2, "Open Tessary Vodivuved"), (7, "Continue Client call"),
                          (9, "Quit Tessary Vodivuved")])
        # Changes waiting while the backend is out of reach: the line and the tooltip say so.
        self.set_menu({**RUNNING, "offline": True})
        shown = settle(self.menu.shown, lambda s: s[0][1].startswith("Offline"), 5)
        self.assertEqual(shown[0], (1, f"Offline {DOT} 1:05 {DOT} Website redesign"))
        self.assertEqual(self.app.item("ToolTip")[3], f"Offline {DOT} 1:05 {DOT} Website redesign")
        self.app.invoke("set_tray_timer", {"timer": None})

    def test_3_refused_arguments_change_nothing(self):
        self.set_menu(RUNNING)
        refused = self.app.invoke("set_tray_menu", {"menu": {"timer": "stopped"}})
        self.assertEqual(refused, {"err": "invalid args `menu` for command `set_tray_menu`: unknown variant "
                                          "`stopped`, expected one of `idle`, `running`, `paused`"})
        self.assertIn((6, "Stop"), self.menu.shown())

    def test_4_choosing_stop_reaches_the_page(self):
        self.set_menu(RUNNING)
        self.app.run_page_script("""
          window.__chosen = [];
          const ipc = window.__TESSARY_IPC__;
          (ipc.listeners['tray://timer-action'] ??= []).push((p) => window.__chosen.push(p));
          await ipc.invoke('event.listen', {event: 'tray://timer-action', handler: 4242});
          return true;""")
        settle(self.menu.shown, lambda s: (6, "Stop") in s, 5)
        self.menu.click(6)
        # An action no longer on offer (Resume while running) never reaches the page.
        self.menu.click(5)
        chosen = settle(lambda: self.app.run_page_script("return window.__chosen;"), lambda c: c, 5)
        time.sleep(0.3)
        self.assertEqual(self.app.run_page_script("return window.__chosen;"), [{"action": "stop"}])
        self.assertEqual(chosen, [{"action": "stop"}])

    def test_5_open_shows_the_popover(self):
        wid = self.app.popover()
        if x_window_info(wid)["mapped"]:
            self.app.invoke("hide_popover")
            wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden")
        self.menu.click(2)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown by Open")
        self.menu.click(2)
        time.sleep(0.5)
        self.assertTrue(x_window_info(wid)["mapped"], "Open shows, never toggles away")
        self.app.invoke("hide_popover")

    def test_6_quit_ends_the_program(self):
        self.menu.click(9)
        self.assertEqual(self.app.wait_exit(10), 0)


def visible_windows_of(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                         text=True).stdout
    return [int(w) for w in out.split()]


class ClickPoints(unittest.TestCase):
    """Click points a host cannot be trusted with give way to the pointer."""

    @classmethod
    def setUpClass(cls):
        cls.app = App(SHIPPED_BINARY)
        cls.addClassCleanup(cls.app.stop)
        cls.app.wait_registered()

    def test_zero_or_off_screen_points_place_by_the_pointer(self):
        wid = self.app.popover()
        # pointer, reported point, expected left edge (the popover is 360 wide,
        # the tray bar 36 high)
        for pointer, reported, left in [((900, 12), (0, 0), 720), ((300, 12), (5000, 5000), 120),
                                        ((600, 12), (700, 18), 520)]:
            with self.subTest(reported=reported):
                subprocess.run(["xdotool", "mousemove", *map(str, pointer)], check=True)
                self.app.click("Activate", *reported)
                info = settle(lambda: x_window_info(wid), lambda i: i["mapped"] and i["x"] == left, 5)
                self.assertEqual((info["mapped"], info["x"], info["y"]), (True, left, 36))
                self.app.click("Activate", *reported)
                wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden again")

    def test_activation_token_then_activate_toggles(self):
        # Plasma hands a token before every Activate; on X11 it is not needed,
        # but the call must succeed rather than answer UnknownMethod.
        wid = self.app.popover()
        call(self.app.bus_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ProvideXdgActivationToken",
             GLib.Variant("(s)", ("token-from-the-host",)))
        self.app.click("Activate", 700, 18)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
        self.app.click("Activate", 700, 18)
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden again")

    def test_context_menu_call_pops_up_the_same_menu(self):
        wid = self.app.popover()
        subprocess.run(["xdotool", "mousemove", "700", "18"], check=True)
        self.app.click("ContextMenu", 700, 18)
        menu = wait_until(lambda: [w for w in visible_windows_of(self.app.proc.pid) if w != wid], 5,
                          what="our menu at the pointer")
        self.assertFalse(x_window_info(wid)["mapped"], "a right click asks for the menu, not the popover")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait_until(lambda: not any(x_window_info(w)["mapped"] for w in menu), 5, what="the menu dismissed")


def shown_windows_of_ours():
    return [w for w in x_windows_named(TITLE) if x_window_info(w)["mapped"]]


class WithoutWatcher(unittest.TestCase):
    """No StatusNotifier watcher: an XEmbed tray (trayer) shows the icon; with
    no tray at all the popover opens at start, unless started at login, when
    the panel is waited for; a watcher that is there but slow is waited for."""

    @classmethod
    def setUpClass(cls):
        stop_tray_host()
        cls.addClassCleanup(start_tray_host)

    def start_xembed_tray(self):
        log = open(Path(os.environ["DESKTOP_SESSION_DIR"]) / "trayer.log", "ab")
        tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--height", "32", "--transparent", "false"],
                                stdout=log, stderr=subprocess.STDOUT)
        def stop():
            tray.terminate()
            tray.wait(5)
            log.close()
        self.addCleanup(stop)
        # trayer takes the XEmbed tray selection of screen 0.
        wait_until(lambda: "_NET_SYSTEM_TRAY_S0" in subprocess.run(
            ["xprop", "-root"], capture_output=True, text=True).stdout or self.tray_owner(), 10,
            what="the XEmbed tray")
        return tray

    @staticmethod
    def tray_owner():
        out = subprocess.run(["xdotool", "search", "--class", "trayer"], capture_output=True, text=True).stdout
        return out.split()

    def test_xembed_icon_opens_the_popover(self):
        self.start_xembed_tray()
        app = App(TEST_BINARY, page_scripts=True)
        self.addCleanup(app.stop)
        wait_until(lambda: "offering the item to an XEmbed tray" in app.output(), 15,
                   what="the XEmbed fallback")
        # The icon is a window of ours embedded in trayer's; clicking it toggles.
        icon = wait_until(lambda: [w for w in subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)], capture_output=True,
            text=True).stdout.split() if 0 < (x_window_info(w)["width"] or 0) <= 64], 10, what="the XEmbed icon")[0]
        info = x_window_info(icon)
        self.assertNotIn("no system tray shows the menu-bar item", app.output())
        wid = app.popover()
        subprocess.run(["xdotool", "mousemove", str(info["x"] + info["width"] // 2),
                        str(info["y"] + info["height"] // 2), "click", "1"], check=True)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown by a click on the XEmbed icon")
        self.assertFalse(app.registered())

    def test_started_at_login_before_the_panel_waits_for_it_and_shows_nothing(self):
        app = App(SHIPPED_BINARY, args=("--autostart",))
        self.addCleanup(app.stop)
        wid = app.popover()
        # Longer than the panels of a login take to come up, and than any
        # fixed grace a fallback might wait: still nothing of ours is shown.
        time.sleep(4)
        self.assertEqual(shown_windows_of_ours(), [], app.output())
        # The panel comes, goes (a restart) and comes back: the item is on
        # each watcher it brings, and nothing else appears.
        for round_ in ("the panel's start", "the panel's restart"):
            with self.subTest(round_):
                tray = start_tray_host()
                wait_until(app.registered, 20, what=f"registration after {round_}")
                time.sleep(1)
                self.assertEqual(shown_windows_of_ours(), [])
                self.assertFalse(x_window_info(wid)["mapped"])
                self.assertIsNone(tray.poll(), "the panel runs")
                stop_tray_host()
        self.assertNotIn("no system tray shows the menu-bar item", app.output())

    def test_a_watcher_that_answers_late_is_waited_for(self):
        # A loaded machine: the watcher is there and answers after 5 s.
        watcher = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).with_name("slow_watcher.py")), "5"],
                                   start_new_session=True)
        self.addCleanup(stop_group, watcher)
        wait_until(lambda: name_has_owner(WATCHER), 10, what="the slow watcher")
        app = App(SHIPPED_BINARY)
        self.addCleanup(app.stop)
        wid = app.popover()
        wait_until(app.registered, 20, what="the late registration")
        time.sleep(1)
        self.assertFalse(x_window_info(wid)["mapped"], "the popover is not shown as if no tray were there")
        self.assertNotIn("no system tray shows the menu-bar item", app.output())

    def test_no_tray_at_all_shows_the_popover_and_warns_once(self):
        app = App(TEST_BINARY, page_scripts=True)
        self.addCleanup(app.stop)
        wid = app.popover()
        wait_until(lambda: x_window_info(wid)["mapped"], 15, what="the popover shown at start")
        warning = "no system tray shows the menu-bar item"
        self.assertEqual(app.output().count(warning), 1, app.output())
        # show_popover and the page keep working.
        wait_until(lambda: app.run_page_script("return !!window.__TESSARY_IPC__;"), 10, what="the page bridge")
        self.assertEqual(app.invoke("hide_popover"), {"ok": None})
        wait_until(lambda: not x_window_info(wid)["mapped"], 5, what="popover hidden")
        self.assertEqual(app.invoke("show_popover"), {"ok": None})
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown again")


if __name__ == "__main__":
    unittest.main()
