"""Away from the desk, on the private desktop with real peers: the preferences
commands and file, start at login, idle time from Xvfb's MIT-SCREEN-SAVER
(xdotool input resets it), logind's sleep and the session's lock from
python3-dbusmock's logind template on a private system bus, desktop
notifications with actions through dbusmock's notification daemon, and
`--toggle-timer` handed over by a second launch."""

import configparser
import json
import os
import subprocess
import time
import unittest
from pathlib import Path

from desktop_support import IDLE_WAIT, SCRATCH, TEST_BINARY, TEST_MINUTE, TEST_MINUTE_ENV, App, Gio, GLib, wait_until

APP_ID = "com.tessary.vodivuved.desktop"
DBUSMOCK = ["/usr/bin/python3", "-m", "dbusmock"]
SESSION_ID = "c7"
MOCK_IFACE = "org.freedesktop.DBus.Mock"

# Collects the host's away events in the page.
COLLECT = """
window.__seen = window.__seen || {};
for (const name of ['away://span', 'notification://action', 'timer://toggle']) {
  if (window.__seen[name]) continue;
  window.__seen[name] = [];
  (window.__TESSARY_IPC__.listeners[name] ??= []).push((p) => window.__seen[name].push(p));
  await window.__TESSARY_IPC__.invoke('event.listen', {event: name, handler: 1});
}
return true;
"""


def seen(app, name):
    return app.run_page_script("return window.__seen[%s];" % json.dumps(name))


def running_timer_script(started_ms_ago):
    return ("return await window.__TESSARY_IPC__.invoke('set_tray_timer', "
            "{timer: {startedAtMs: Date.now() - %d, pausedAtMs: null, pausedSeconds: 0}});" % started_ms_ago)


def preferences(**changes):
    values = {"startAtLogin": False, "idleDetection": True, "idleMinutes": 5, "reminder": False,
              "reminderMinutes": 30, "globalShortcut": False, "shortcut": "Super+Shift+T"}
    values.update(changes)
    return {"preferences": values}


def config_home():
    return Path(os.environ.get("XDG_CONFIG_HOME", Path.home() / ".config"))


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class PrivateSystemBus:
    """A bus daemon of our own standing in for the system bus, with logind from dbusmock."""

    def __init__(self):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        env = {**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": self.address}
        self.logind = subprocess.Popen([*DBUSMOCK, "--system", "--template", "logind"], env=env,
                                       stdout=subprocess.DEVNULL)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        wait_until(lambda: self._has_owner("org.freedesktop.login1"), 15, what="mock logind")
        self.call("/org/freedesktop/login1", MOCK_IFACE, "AddSession",
                  GLib.Variant("(ssusb)", (SESSION_ID, "seat0", os.getuid(), "user", True)))

    def _has_owner(self, name):
        (owned,) = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                                      Gio.DBusCallFlags.NONE, 5000, None).unpack()
        return owned

    def call(self, path, iface, method, args=None):
        self.bus.call_sync("org.freedesktop.login1", path, iface, method, args, None,
                           Gio.DBusCallFlags.NONE, 5000, None)

    def session(self, method):
        self.call(f"/org/freedesktop/login1/session/{SESSION_ID}", "org.freedesktop.login1.Session", method)

    def prepare_for_sleep(self, sleeping):
        self.call("/org/freedesktop/login1", MOCK_IFACE, "EmitSignal",
                  GLib.Variant("(sssav)", ("org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                           [GLib.Variant("b", sleeping)])))

    def close(self):
        for proc in (self.logind, self.daemon):
            proc.terminate()
            proc.wait(timeout=10)


class NotificationServer:
    """dbusmock's notification daemon on the session bus (which has none of its own)."""

    def __init__(self):
        self.proc = subprocess.Popen(
            [*DBUSMOCK, "--template", "notification_daemon", "--parameters",
             json.dumps({"capabilities": "body actions"})], stdout=subprocess.DEVNULL)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        wait_until(self._up, 15, what="the mock notification server")

    def _up(self):
        try:
            self.calls()
            return True
        except GLib.Error:
            return False

    def calls(self):
        (calls,) = self.bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                      MOCK_IFACE, "GetCalls", None, None,
                                      # Never starts the desktop's own daemon in the mock's place.
                                      Gio.DBusCallFlags.NO_AUTO_START, 5000, None).unpack()
        return calls

    def notified(self):
        return [args for (_, method, args) in self.calls() if method == "Notify"]

    def invoke_action(self, notification_id, key):
        self.bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications", MOCK_IFACE,
                           "EmitSignal",
                           GLib.Variant("(sssav)", ("org.freedesktop.Notifications", "ActionInvoked", "us",
                                                    [GLib.Variant("u", notification_id),
                                                     GLib.Variant("s", key)])),
                           None, Gio.DBusCallFlags.NONE, 5000, None)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def start_app(test, env=None):
    """The test build with its page collecting the away events; stopped at the test's end."""
    app = App(TEST_BINARY, page_scripts=True, env=env)
    test.addCleanup(app.stop)
    app.wait_page_bridge()
    app.run_page_script(COLLECT)
    return app


class Away(unittest.TestCase):
    def start_app(self, env=None):
        return start_app(self, env)

    def test_preferences_are_validated_kept_in_the_file_and_drive_start_at_login(self):
        prefs_file = config_home() / APP_ID / "preferences.ini"
        autostart = config_home() / "autostart" / "tessary-vodivuved.desktop"
        prefs_file.unlink(missing_ok=True)
        app = self.start_app()
        got = app.invoke("get_preferences")
        self.assertEqual(got["ok"]["preferences"], preferences()["preferences"])
        self.assertEqual(got["ok"]["shortcutRoute"], "x11")

        refused = app.invoke("set_preferences", preferences(idleMinutes=0))
        self.assertEqual(refused, {"err": "Idle time must be a whole number of minutes from 1 to 240."})
        self.assertFalse(prefs_file.exists(), "a refused value is never written")

        stored = app.invoke("set_preferences", preferences(startAtLogin=True, idleMinutes=12,
                                                           shortcut="shift+super+k"))
        self.assertEqual(stored["ok"]["preferences"]["shortcut"], "Super+Shift+K")
        ini = configparser.ConfigParser()
        ini.read(prefs_file)
        self.assertEqual(dict(ini["Preferences"]), {
            "start-at-login": "true", "idle-detection": "true", "idle-minutes": "12", "reminder": "false",
            "reminder-minutes": "30", "global-shortcut": "false", "shortcut": "Super+Shift+K"})
        self.assertEqual([p.name for p in prefs_file.parent.iterdir()], ["preferences.ini"],
                         "written aside and renamed: nothing left over")
        entry = autostart.read_text()
        self.assertIn('Exec="%s" --autostart\n' % os.path.realpath(TEST_BINARY), entry)

        # A new start reads the file back.
        app.stop()
        app = self.start_app()
        self.assertEqual(app.invoke("get_preferences")["ok"]["preferences"]["idleMinutes"], 12)
        app.invoke("set_preferences", preferences())
        self.assertFalse(autostart.exists())

    def test_second_launch_and_the_global_shortcut_toggle_the_timer(self):
        app = self.start_app()
        second = subprocess.run([str(TEST_BINARY), "--toggle-timer"], timeout=20)
        self.assertEqual(second.returncode, 0)
        wait_until(lambda: seen(app, "timer://toggle") == [{}], 5, what="the toggle event")
        # The global shortcut: an X11 key grab on Xvfb, pressed with xdotool.
        xdotool("key", "super+shift+t")
        time.sleep(1)
        self.assertEqual(len(seen(app, "timer://toggle")), 1, "no grab while the shortcut is off")
        # No portal on this bus: the X11 grab holds the keys.
        wait_until(lambda: "no global shortcut portal" in app.output(), 10, what="the portal probe")
        self.assertEqual(app.invoke("set_preferences", preferences(globalShortcut=True))["ok"]["shortcutRoute"], "x11")
        wait_until(lambda: "global shortcut Super+Shift+T grabbed" in app.output(), 5, what="the grab")
        xdotool("key", "super+shift+t")
        wait_until(lambda: len(seen(app, "timer://toggle")) == 2, 5, what="the toggle from the shortcut")
        app.invoke("set_preferences", preferences(globalShortcut=True, shortcut="Ctrl+Alt+K"))
        xdotool("key", "super+shift+t")
        xdotool("key", "ctrl+alt+k")
        wait_until(lambda: len(seen(app, "timer://toggle")) == 3, 5, what="the toggle from the new shortcut")
        time.sleep(1)
        self.assertEqual(len(seen(app, "timer://toggle")), 3, "the old shortcut was let go")
        app.invoke("set_preferences", preferences())

        # The autostart argument is ours, not a link: nothing reaches the page as one.
        subprocess.run([str(TEST_BINARY), "--autostart"], timeout=20, check=True)
        self.assertEqual(app.run_page_script(
            "return await window.__TESSARY_IPC__.invoke('deep_link.get_current', {});"), None)

    def test_notification_actions_come_back_to_the_page(self):
        server = NotificationServer()
        self.addCleanup(server.close)
        app = self.start_app(env={"GNOTIFICATION_BACKEND": "freedesktop"})
        shown = app.invoke("show_notification", {
            "id": "away-1", "title": "Tessary Vodivuved", "body": "You were away from 10:05 to 10:47 (42 min).",
            "actions": [{"id": "keep", "label": "Keep"}, {"id": "discard", "label": "Discard idle time"},
                        {"id": "stop", "label": "Stop at 10:05"}]})
        self.assertEqual(shown, {"ok": None})
        notified = wait_until(server.notified, 10, what="Notify on the server")
        (app_name, _, _, summary, body, actions, _, _) = notified[-1]
        self.assertEqual((summary, body), ("Tessary Vodivuved", "You were away from 10:05 to 10:47 (42 min)."))
        # Beside the buttons GLib offers the notification's own click as an action without a label.
        labels = {k: label for k, label in zip(actions[0::2], actions[1::2]) if label}
        self.assertEqual(sorted(labels.values()), ["Discard idle time", "Keep", "Stop at 10:05"])
        key = next(k for k, label in labels.items() if label == "Discard idle time")
        server.invoke_action(1, key)
        wait_until(lambda: seen(app, "notification://action") == [{"id": "away-1", "action": "discard"}], 10,
                   what="the chosen action in the page")
        self.assertEqual(app.invoke("withdraw_notification", {"id": "away-1"}), {"ok": None})

    def test_idle_lock_and_sleep_spans_of_a_running_timer(self):
        system = PrivateSystemBus()
        self.addCleanup(system.close)
        app = self.start_app(env={"DBUS_SYSTEM_BUS_ADDRESS": system.address, "XDG_SESSION_ID": SESSION_ID,
                                  **TEST_MINUTE_ENV})
        wait_until(lambda: "idle source: x11" in app.output(), 10, what="the X11 idle source")
        wait_until(lambda: "watching sleep and the lock of session" in app.output(), 10,
                   what="logind watched")
        app.invoke("set_preferences", preferences(idleMinutes=1))
        app.run_page_script(running_timer_script(3_600_000))

        # Locked, then asleep; unlocked while still asleep, and back at the wake-up: one span
        # from the lock to the wake-up. Input every second keeps idleness out of it.
        locked_at = time.time()
        system.session("Lock")
        time.sleep(1)
        system.prepare_for_sleep(True)
        while time.time() < locked_at + TEST_MINUTE - 2:
            xdotool("mousemove_relative", "--", "1", "1")
            time.sleep(1)
        system.session("Unlock")
        time.sleep(3)
        self.assertEqual(seen(app, "away://span"), [], "still asleep")
        system.prepare_for_sleep(False)
        woke_at = time.time()
        spans = wait_until(lambda: seen(app, "away://span"), 5, what="the away span")
        self.assertEqual(len(spans), 1)
        self.assertAlmostEqual(spans[0]["startMs"] / 1000, locked_at, delta=1.5)
        self.assertAlmostEqual(spans[0]["endMs"] / 1000, woke_at, delta=1.5)

        # Idle through MIT-SCREEN-SAVER: a (test) minute without input, then the pointer moves.
        xdotool("mousemove_relative", "--", "1", "1")
        last_input = time.time()
        time.sleep(IDLE_WAIT)
        self.assertEqual(len(seen(app, "away://span")), 1, "not reported before the return")
        xdotool("mousemove_relative", "--", "-1", "-1")
        back = time.time()
        spans = wait_until(lambda: seen(app, "away://span")[1:], 5, what="the idle span")
        self.assertAlmostEqual(spans[0]["startMs"] / 1000, last_input, delta=1.5)
        self.assertAlmostEqual(spans[0]["endMs"] / 1000, back, delta=1.5)


if __name__ == "__main__":
    unittest.main()
