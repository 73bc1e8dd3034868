"""The global shortcut through the desktop's GlobalShortcuts portal, played by
a python3-dbusmock template on the private session bus: the program binds the
preferred trigger in a session of its own, the portal's Activated toggles the
timer as the X11 key grab does, new keys open a new session, and when the
portal refuses the program falls back to the X11 grab."""

import json
import subprocess
import time
import unittest
from pathlib import Path

from away_test import COLLECT, DBUSMOCK, MOCK_IFACE, preferences, seen, xdotool
from desktop_support import TEST_BINARY, App, Gio, GLib, name_has_owner, wait_until

TEMPLATE = Path(__file__).resolve().parent / "global_shortcuts_portal.py"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
DESCRIPTION = "Pause, resume or continue the timer"
# The host's word on the route after the portal's late answers, collected in the page.
COLLECT_ROUTE = """
window.__seen['away://shortcut'] = [];
(window.__TESSARY_IPC__.listeners['away://shortcut'] ??= []).push((p) => window.__seen['away://shortcut'].push(p));
await window.__TESSARY_IPC__.invoke('event.listen', {event: 'away://shortcut', handler: 2});
return true;
"""


class Portal:
    def __init__(self, bind_response=0, misbehave=""):
        self.proc = subprocess.Popen([*DBUSMOCK, "--template", str(TEMPLATE), "--parameters",
                                      json.dumps({"bind_response": bind_response, "misbehave": misbehave})],
                                     stdout=subprocess.DEVNULL)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        wait_until(lambda: name_has_owner(PORTAL), 15, what="the mock portal")

    def _mock(self, method, args=None, reply=None):
        result = self.bus.call_sync(PORTAL, PORTAL_PATH, MOCK_IFACE, method, args,
                                    reply and GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None)
        return result.unpack() if result is not None else None

    def sessions(self):
        return json.loads(self._mock("Bindings", reply="(s)")[0])

    def bound(self):
        """The open sessions' shortcuts."""
        return [s["shortcuts"] for s in self.sessions() if not s["closed"] and s["shortcuts"]]

    def press(self, shortcut_id="toggle-timer"):
        self._mock("Press", GLib.Variant("(s)", (shortcut_id,)))

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class PortalShortcut(unittest.TestCase):
    def start(self, bind_response=0, misbehave=""):
        portal = Portal(bind_response, misbehave)
        self.addCleanup(portal.close)
        app = App(TEST_BINARY, page_scripts=True)
        self.addCleanup(app.stop)
        app.wait_page_bridge()
        app.run_page_script(COLLECT)
        app.run_page_script(COLLECT_ROUTE)
        wait_until(lambda: "global shortcut portal found" in app.output(), 10, what="the portal probe")
        return portal, app

    def toggles(self, app):
        return len(seen(app, "timer://toggle"))

    def test_the_portal_binds_the_preferred_trigger_and_its_activation_toggles_the_timer(self):
        portal, app = self.start()
        self.assertEqual(app.invoke("get_preferences")["ok"]["shortcutRoute"], "portal")
        self.assertEqual(portal.sessions(), [], "no session while the shortcut is off")

        reply = app.invoke("set_preferences", preferences(globalShortcut=True))
        self.assertEqual(reply["ok"]["shortcutRoute"], "portal")
        bound = wait_until(portal.bound, 5, what="the shortcut bound in the portal")
        self.assertEqual(bound, [[["toggle-timer", {"description": DESCRIPTION,
                                                    "preferred_trigger": "LOGO+SHIFT+t"}]]])
        wait_until(lambda: "global shortcut Super+Shift+T bound through the portal" in app.output(), 5,
                   what="the binding's answer")
        self.assertEqual(seen(app, "away://shortcut")[-1], {"shortcutRoute": "portal", "shortcutProblem": None})
        self.assertIn("the desktop bound the shortcut to LOGO+SHIFT+t", app.output())
        portal.press()
        wait_until(lambda: seen(app, "timer://toggle") == [{}], 5, what="the toggle from the portal")
        # The portal holds the keys: no X11 grab beside it.
        xdotool("key", "super+shift+t")
        time.sleep(1)
        self.assertEqual(self.toggles(app), 1)

        # Another preference leaves the session alone; new keys need a new session
        # (a portal session binds once), and the old one is closed.
        app.invoke("set_preferences", preferences(globalShortcut=True, idleMinutes=7))
        time.sleep(0.5)
        self.assertEqual(len(portal.sessions()), 1)
        app.invoke("set_preferences", preferences(globalShortcut=True, shortcut="Ctrl+Alt+K"))
        wait_until(lambda: len(portal.sessions()) == 2 and portal.bound(), 5, what="the new binding")
        sessions = portal.sessions()
        self.assertTrue(sessions[0]["closed"])
        self.assertEqual(sessions[1]["shortcuts"][0][1]["preferred_trigger"], "CTRL+ALT+k")
        wait_until(lambda: "global shortcut Ctrl+Alt+K bound through the portal" in app.output(), 5,
                   what="the new binding's answer")
        portal.press()
        wait_until(lambda: self.toggles(app) == 2, 5, what="the toggle from the new binding")

        reply = app.invoke("set_preferences", preferences())
        self.assertEqual(reply["ok"]["shortcutRoute"], "portal")
        wait_until(lambda: portal.bound() == [], 5, what="the session closed")

    def test_a_refusing_portal_leaves_the_shortcut_to_the_x11_grab(self):
        portal, app = self.start(bind_response=1)
        app.invoke("set_preferences", preferences(globalShortcut=True))
        wait_until(lambda: "global shortcut Super+Shift+T grabbed" in app.output(), 5, what="the fallback grab")
        self.assertIn("the user cancelled", app.output())
        self.assertEqual(app.invoke("get_preferences")["ok"]["shortcutRoute"], "x11")
        wait_until(lambda: seen(app, "away://shortcut") == [{"shortcutRoute": "x11", "shortcutProblem": None}], 5,
                   what="the page told of the fallback")
        wait_until(lambda: [s["closed"] for s in portal.sessions()] == [True], 5, what="the refused session closed")
        xdotool("key", "super+shift+t")
        wait_until(lambda: self.toggles(app) == 1, 5, what="the toggle from the grab")
        app.invoke("set_preferences", preferences())

    def test_a_portal_that_never_answers_or_answers_oddly_leaves_the_shortcut_to_the_x11_grab(self):
        cases = [  # how the portal misbehaves, what the log says
            ("silent", "the portal did not answer within"),
            ("no_response", "the portal did not answer within"),
            ("odd_response", "the portal answered in the form (ua{ss})"),
            ("odd_shortcuts", "the portal listed the shortcuts as as"),
        ]
        for misbehave, logged in cases:
            with self.subTest(misbehave):
                portal, app = self.start(misbehave=misbehave)
                self.assertEqual(app.invoke("set_preferences", preferences(globalShortcut=True))["ok"]["shortcutRoute"],
                                 "portal")
                # The test build gives the portal a few seconds.
                wait_until(lambda: seen(app, "away://shortcut") == [{"shortcutRoute": "x11", "shortcutProblem": None}],
                           10, what="the page told of the fallback")
                self.assertIn(logged, app.output())
                self.assertIn("global shortcut Super+Shift+T grabbed", app.output())
                self.assertEqual(app.invoke("get_preferences")["ok"]["shortcutRoute"], "x11")
                xdotool("key", "super+shift+t")
                wait_until(lambda: self.toggles(app) == 1, 5, what="the toggle from the grab")
                app.invoke("set_preferences", preferences())
                app.stop()
                portal.close()


if __name__ == "__main__":
    unittest.main()
