"""Started at login (the autostart entry's `--autostart`), the program shows
its item and nothing else: no window of ours is mapped and the window the user
is typing in keeps the focus."""

import subprocess
import time
import unittest

from desktop_support import TEST_BINARY, TITLE, App, wait_until, x_window_info, x_windows_named

HOLDER_TITLE = "focus-holder"
# A plain window of another program, focused as the user's work would be.
HOLDER = """
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title=%r)
w.set_default_size(300, 200)
w.connect('destroy', Gtk.main_quit)
w.show_all()
w.present()
Gtk.main()
""" % HOLDER_TITLE


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return int(out) if out else None


def focused_window():
    out = subprocess.run(["xdotool", "getwindowfocus", "-f"], capture_output=True, text=True).stdout.strip()
    return int(out) if out else None


class StartAtLogin(unittest.TestCase):
    def test_started_at_login_the_item_appears_and_the_focus_stays_put(self):
        holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER])
        self.addCleanup(lambda: (holder.terminate(), holder.wait(timeout=10)))
        window = wait_until(lambda: x_windows_named(HOLDER_TITLE), 10, what="the focus holder's window")[0]
        wait_until(lambda: active_window() == window, 10, what="the focus holder to be active")
        focused = focused_window()

        app = App(TEST_BINARY, page_scripts=True, args=("--autostart",))
        self.addCleanup(app.stop)
        app.wait_page_bridge()
        self.assertEqual(app.run_page_script("return document.readyState;"), "complete")
        # Whatever start-up does late (the page's first render, the idle and
        # shortcut probes) has had its time.
        time.sleep(3)
        self.assertEqual(str(app.item("Status")), "Active", "the item is there")
        shown = [w for w in x_windows_named(TITLE) if x_window_info(w)["mapped"]]
        self.assertEqual(shown, [], "no window of ours is shown")
        self.assertEqual(active_window(), window)
        self.assertEqual(focused_window(), focused)


if __name__ == "__main__":
    unittest.main()
