"""Hostile input from the session: peers on the session bus that answer
notifications they never saw, hold their replies or hand over huge links, and
preferences files that are no plain file of sane size. The program keeps
running, keeps its main loop free and takes only what is its own."""

import os
import subprocess
import time
import unittest
from pathlib import Path

from away_test import (APP_ID, COLLECT, NotificationServer, config_home, preferences, running_timer_script,
                       seen, start_app)
from desktop_support import SCRATCH, TEST_BINARY, App, Gio, GLib, call, name_has_owner, wait_until

APP_PATH = "/" + APP_ID.replace(".", "/")
SCREENSAVER = "org.freedesktop.ScreenSaver"
HELD_SCREENSAVER = Path(__file__).resolve().parent / "held_screensaver.py"
LINK = "tessary-companion://auth?state=s&payload="


def activate(name, target):
    """What any peer on the session bus can do: activate one of the program's exported actions."""
    call(APP_ID, APP_PATH, "org.gtk.Actions", "Activate",
         GLib.Variant("(sava{sv})", (name, [target], {})))


class NotificationAnswers(unittest.TestCase):
    def show(self, app, server, notification_id, actions):
        count = len(server.notified())
        self.assertEqual(app.invoke("show_notification", {
            "id": notification_id, "title": "Tessary Vodivuved", "body": "You were away.",
            "actions": [{"id": a, "label": a.title()} for a in actions]}), {"ok": None})
        notified = wait_until(lambda: server.notified()[count:], 10, what="Notify on the server")
        actions = notified[-1][5]
        # GLib names each button by its action and target: (token, action id).
        keys = {}
        for key, label in zip(actions[0::2], actions[1::2]):
            if label:
                target = Gio.Action.parse_detailed_name(key)[-1]
                keys[label.lower()] = (key, target.unpack())
        return keys

    def test_only_the_token_of_a_notification_still_shown_answers_it(self):
        server = NotificationServer()
        self.addCleanup(server.close)
        app = start_app(self, env={"GNOTIFICATION_BACKEND": "freedesktop"})
        first = self.show(app, server, "away-1", ["keep", "discard"])
        token, _ = first["discard"][1]
        self.assertNotIn("away-1", token, "the page's guessable id is not what answers")

        # Peers guessing: the page's id, an action not offered, a made-up token.
        activate("notification-action", GLib.Variant("(ss)", ("away-1", "discard")))
        activate("notification-action", GLib.Variant("(ss)", (token, "stop")))
        activate("notification-action", GLib.Variant("(ss)", ("0" * 32, "discard")))
        server.invoke_action(1, first["discard"][0])
        wait_until(lambda: seen(app, "notification://action"), 10, what="the user's answer in the page")
        # Answered once: the same token again, and a withdrawn notification's, are refused.
        activate("notification-action", GLib.Variant("(ss)", (token, "discard")))
        second = self.show(app, server, "away-2", ["keep"])
        self.assertEqual(app.invoke("withdraw_notification", {"id": "away-2"}), {"ok": None})
        activate("notification-action", GLib.Variant("(ss)", (second["keep"][1][0], "keep")))

        third = self.show(app, server, "away-3", ["keep"])
        activate("notification-action", GLib.Variant("(ss)", third["keep"][1]))
        wait_until(lambda: len(seen(app, "notification://action")) == 2, 10, what="the third answer")
        self.assertEqual(seen(app, "notification://action"),
                         [{"id": "away-1", "action": "discard"}, {"id": "away-3", "action": "keep"}])
        self.assertEqual(app.output().count("refused the answer"), 5)


class PreferencesFile(unittest.TestCase):
    def setUp(self):
        self.path = config_home() / APP_ID / "preferences.ini"
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.addCleanup(lambda: self.path.unlink(missing_ok=True))
        self.path.unlink(missing_ok=True)

    def test_a_file_that_is_no_plain_file_of_sane_size_leaves_the_defaults(self):
        forged = "[2025-01-01][00:00:00][ERROR][tessary_vodivuved] forged"
        cases = [  # name, how the file is made, what the log says
            ("fifo", lambda: os.mkfifo(self.path), "not a regular file"),
            ("oversized", lambda: self.path.write_text("[Preferences]\nidle-minutes=12\n" + "#" * 100_000 + "\n"),
             "larger than 65536 bytes"),
            ("escaped line feed", lambda: self.path.write_text(
                "[Preferences]\nidle-minutes=12x\nshortcut=Super+T\\n%s\n" % forged),
             "ignored shortcut = Super+T\\n[2025-01-01]"),
        ]
        for name, make, logged in cases:
            with self.subTest(name):
                self.path.unlink(missing_ok=True)
                make()
                # A FIFO once held start-up for good: the item never appeared.
                app = start_app(self)
                self.assertEqual(app.invoke("get_preferences")["ok"]["preferences"], preferences()["preferences"])
                self.assertIn(logged, app.output())
                self.assertFalse(any(line.startswith("[2025-01-01]") for line in app.output().splitlines()),
                                 "no line of the file's making in the log")
                app.stop()

    def test_a_linked_file_is_written_through_the_link(self):
        elsewhere = Path(SCRATCH) / "dotfiles" / "tessary.ini"
        elsewhere.parent.mkdir(parents=True, exist_ok=True)
        elsewhere.write_text("[Preferences]\nidle-minutes=9\n")
        os.symlink(os.path.relpath(elsewhere, self.path.parent), self.path)
        app = start_app(self)
        self.assertEqual(app.invoke("get_preferences")["ok"]["preferences"]["idleMinutes"], 9)
        self.assertIn("ok", app.invoke("set_preferences", preferences(idleMinutes=11)))
        self.assertTrue(self.path.is_symlink(), "the user's link is still a link")
        self.assertIn("idle-minutes=11\n", elsewhere.read_text())
        self.assertEqual(sorted(p.name for p in elsewhere.parent.iterdir()), ["tessary.ini"])


class HeldScreenSaver:
    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(HELD_SCREENSAVER)])
        wait_until(lambda: name_has_owner(SCREENSAVER), 15, what="the held screen saver")

    def held(self):
        return call(SCREENSAVER, "/org/freedesktop/ScreenSaver", "org.tessary.TestPeer", "Held", reply="(u)")[0]

    def answer(self, idle_ms):
        call(SCREENSAVER, "/org/freedesktop/ScreenSaver", "org.tessary.TestPeer", "Answer",
             GLib.Variant("(u)", (idle_ms,)))

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class SlowPeers(unittest.TestCase):
    def test_the_main_loop_serves_while_the_screen_saver_holds_its_answer(self):
        saver = HeldScreenSaver()
        self.addCleanup(saver.close)
        app = App(TEST_BINARY, page_scripts=True)
        self.addCleanup(app.stop)

        def read_item_while_held():
            wait_until(lambda: saver.held() > 0, 20, what="a call to the screen saver")
            # Answered at once while the call waits: the main loop is not in it.
            self.assertEqual(str(app.item("Status")), "Active")

        # Picking the idle source: the held call is answered late, and still counts.
        read_item_while_held()
        saver.answer(0)
        wait_until(lambda: "idle source: screensaver" in app.output(), 10, what="the screen saver as idle source")
        app.wait_page_bridge()
        app.run_page_script(COLLECT)
        read_item_while_held()  # the first look at idle time
        saver.answer(0)

        # A look under a new threshold: the late answer says two minutes idle,
        # the next says back; the span reaches the page.
        app.run_page_script(running_timer_script(3_600_000))
        app.invoke("set_preferences", preferences(idleMinutes=1))
        read_item_while_held()
        asked_at = time.time()
        saver.answer(120_000)
        read_item_while_held()
        saver.answer(0)
        spans = wait_until(lambda: seen(app, "away://span"), 10, what="the idle span")
        self.assertAlmostEqual(spans[0]["startMs"] / 1000, asked_at - 120, delta=3)


class HugeLinks(unittest.TestCase):
    def command_line(self, *arguments):
        """A second launch's command line as GApplication hands it over the bus."""
        # Each argument made from its bytes at once: element by element, ten megabytes take half a minute.
        args = [GLib.Variant.new_from_bytes(GLib.VariantType("ay"), GLib.Bytes.new(a.encode() + b"\0"), True)
                for a in (str(TEST_BINARY), *arguments)]
        body = GLib.Variant.new_tuple(GLib.Variant.new_object_path("/org/tessary/test/commandline"),
                                      GLib.Variant.new_array(GLib.VariantType("ay"), args), GLib.Variant("a{sv}", {}))
        return call(APP_ID, APP_PATH, "org.gtk.Application", "CommandLine", body, reply="(i)", timeout_ms=60_000)

    def test_an_overlong_link_is_dropped_before_any_work(self):
        app = start_app(self)
        current = "return await window.__TESSARY_IPC__.invoke('deep_link.get_current', {});"
        self.assertEqual(self.command_line(LINK + "a" * (10 * 1024 * 1024)), (0,))
        # (Not assertIsNone: a failure would print ten megabytes.)
        self.assertTrue(app.run_page_script(current) is None, "the overlong link was taken")
        self.assertIn("dropped a link of 10485801 bytes", app.output())
        self.assertEqual(str(app.item("Status")), "Active")
        # A link of ordinary size still comes through the same way.
        self.assertEqual(self.command_line(LINK + "b"), (0,))
        wait_until(lambda: app.run_page_script(current) == [LINK + "b"], 10, what="the ordinary link")


if __name__ == "__main__":
    unittest.main()
