"""The page bridge of the running program, driven from inside the page (test
build): the menu-bar title from set_tray_timer, deep links from a second
launch, navigation rules, quit_app and persistent local storage."""

import os
import signal
from pathlib import Path
import subprocess
import threading
import time
import unittest

from desktop_support import (APP_ID, REPO, SHIPPED_BINARY, TEST_BINARY, App, Gio, GLib, bus, call,
                             item_listed, listed, process_alive, wait_until, x_window_info)

PUNCTUATION_SPACE = "\u2008"
HOUR_5_MIN_MS = 65 * 60 * 1000


def labels_over(app, seconds):
    seen = set()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen.add(app.item("XAyatanaLabel"))
        time.sleep(0.05)
    return seen


class PageBridge(unittest.TestCase):
    def setUp(self):
        self.app = App(TEST_BINARY, page_scripts=True)
        self.addCleanup(lambda: self.app.stop())
        self.app.wait_page_bridge()

    def test_tray_timer_title(self):
        signals = []
        connection = bus()
        subscription = connection.signal_subscribe(
            self.app.bus_name, "org.kde.StatusNotifierItem", "XAyatanaNewLabel", "/StatusNotifierItem",
            None, Gio.DBusSignalFlags.NONE, lambda *a: signals.append(a[5].unpack()))
        loop_context = GLib.MainContext.default()
        try:
            # Signed out, the page clears the title itself once it knows: on a
            # slow machine after the bridge is up. Set ours after that.
            wait_until(lambda: self.app.run_page_script(
                "return document.body.innerText.includes('Sign in with browser');"), 20, what="the sign-in screen")
            running = "{timer: {startedAtMs: Date.now() - %d, pausedAtMs: null, pausedSeconds: 0}}" % HOUR_5_MIN_MS
            self.assertEqual(self.app.run_page_script(
                "await new Promise((r) => setTimeout(r, 0));"
                "return await window.__TESSARY_IPC__.invoke('set_tray_timer', %s);" % running), None)
            wait_until(lambda: self.app.item("XAyatanaLabel") != "", 3, what="a title")
            # The separator blinks with the wall clock's half seconds.
            self.assertEqual(labels_over(self.app, 1.6), {"1:05", "1" + PUNCTUATION_SPACE + "05"})
            # Title and tooltip hold still: they change with the minute, not with the blink.
            steady = set()
            for _ in range(12):
                steady.add((self.app.item("Title"), self.app.item("ToolTip")[3]))
                time.sleep(0.1)
            self.assertEqual(steady, {("1:05", "1:05")})

            # Paused: measured up to the pause, never blinking.
            paused = ("{timer: [Date.now() - 120000, Date.now() - 60000, 0]}")
            self.app.run_page_script("return await window.__TESSARY_IPC__.invoke('set_tray_timer', %s);" % paused)
            wait_until(lambda: self.app.item("XAyatanaLabel") == "0:01", 3, what="the paused title")
            self.assertEqual(labels_over(self.app, 1.2), {"0:01"})

            # A refused argument leaves the shown timer alone.
            refused = self.app.invoke("set_tray_timer", {"timer": {"startedAtMs": "2025-01-01", "pausedSeconds": 0}})
            self.assertTrue(refused["err"].startswith(
                "invalid args `timer` for command `set_tray_timer`: invalid type: string"), refused)
            self.assertEqual(labels_over(self.app, 0.8), {"0:01"})
            as_bytes = self.app.run_page_script("""
              return await window.__TESSARY_IPC__.invoke('set_tray_timer', new Uint8Array([1, 2, 3]))
                .then(() => 'accepted', e => String(e));""")
            self.assertEqual(as_bytes, "command set_tray_timer expected a value for key timer but the IPC call"
                                       " used a bytes payload")

            self.assertEqual(self.app.invoke("set_tray_timer", {"timer": None}), {"ok": None})
            wait_until(lambda: self.app.item("XAyatanaLabel") == "", 3, what="the title cleared")
            self.assertEqual(self.app.item("Title"), "Tessary Vodivuved")

            while loop_context.pending():
                loop_context.iteration(False)
            labels = [label for label, _guide in signals]
            self.assertIn("1:05", labels)
            self.assertEqual(labels[-1], "")
        finally:
            connection.signal_unsubscribe(subscription)

    def test_deep_links_from_second_launches(self):
        listen = """
          const ipc = window.__TESSARY_IPC__;
          window.__links = [];
          (ipc.listeners['deep-link://new-url'] ??= []).push(batch => window.__links.push(batch));
          await ipc.invoke('event.listen', {event: 'deep-link://new-url', handler: 1});
          return await ipc.invoke('deep_link.get_current', {});
        """
        self.assertIsNone(self.app.run_page_script(listen))
        first = "tessary-companion://auth?state=a&payload=b"
        second = "TESSARY-COMPANION://auth?state=c"
        # Through the desktop: the installed handler of the scheme is the shipped program.
        prefix = os.path.join(os.environ["DESKTOP_SESSION_DIR"], "install")
        subprocess.run([str(REPO / "host/packaging/install"), str(SHIPPED_BINARY), prefix], check=True,
                       capture_output=True)
        opened = subprocess.run(["xdg-open", first], timeout=20, capture_output=True, text=True)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        received = "return window.__links.length >= %d ? {links: window.__links, current: await window.__TESSARY_IPC__.invoke('deep_link.get_current', {})} : null;"
        got = wait_until(lambda: self.app.run_page_script(received % 1), 10, interval=0.2,
                         what="the first link")
        self.assertEqual(got, {"links": [[first]], "current": [first]})

        # Directly, with other arguments around: only URLs of our scheme are taken.
        launch = subprocess.run([str(SHIPPED_BINARY), "--verbose", "https://example.org/", second, "notes.txt"],
                                timeout=20, capture_output=True, text=True)
        self.assertEqual(launch.returncode, 0, launch.stderr)
        got = wait_until(lambda: self.app.run_page_script(received % 2), 10, interval=0.2,
                         what="the second batch")
        normalised = "tessary-companion://auth?state=c"
        self.assertEqual(got, {"links": [[first], [normalised]], "current": [normalised]})

    def test_window_and_platform_queries(self):
        cases = [  # operation, arguments, answer while the popover is hidden
            ("window.get_all_windows", {}, {"ok": ["main"]}),
            ("window.title", {}, {"ok": "Tessary Vodivuved"}),
            ("window.is_visible", {}, {"ok": False}),
            ("window.is_decorated", {}, {"ok": False}),
            ("window.is_resizable", {}, {"ok": False}),
            ("window.is_always_on_top", {}, {"ok": True}),
            ("window.outer_size", {}, {"ok": {"width": 360, "height": 540}}),
            ("window.scale_factor", {}, {"ok": 1}),
            ("webview.get_all_webviews", {}, {"ok": [{"label": "main", "windowLabel": "main"}]}),
            ("tray.get_by_id", {"id": "main"}, {"ok": "main"}),
            ("tray.get_by_id", {"id": "other"}, {"ok": None}),
            ("menu.popup", {"rid": 999}, {"err": "resource id 999 is invalid"}),
        ]
        for operation, args, expected in cases:
            with self.subTest(operation=operation, args=args):
                self.assertEqual(self.app.invoke(operation, args), expected)
        monitor = self.app.invoke("window.primary_monitor")["ok"]
        self.assertEqual((monitor["size"], monitor["position"], monitor["scaleFactor"]),
                         ({"width": 1280, "height": 800}, {"x": 0, "y": 0}, 1))
        self.assertEqual(monitor["workArea"]["position"]["y"], 36)  # below the tray bar

    def test_only_the_main_frame_may_call(self):
        answers = self.app.run_page_script("""
          const frame = document.createElement('iframe');
          document.body.appendChild(frame);
          const handler = frame.contentWindow.webkit.messageHandlers.tessary;
          const message = JSON.stringify({cmd: 'app.version'});
          const answers = [await handler.postMessage(message),
                           await handler.postMessage(['0'.repeat(32), message]),
                           await handler.postMessage(['0'.repeat(32), ''])];
          frame.remove();
          answers.push(await window.__TESSARY_IPC__.invoke('app.version'));
          return answers;""")
        refused = '{"err":"calls are accepted only from the main frame of the window"}'
        self.assertEqual(answers, [refused, refused, refused, "1.1.0"])

    def test_context_menu(self):
        wid = self.app.popover()
        self.app.click("Activate", 700, 18)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
        time.sleep(0.6)  # past the focus-loss grace: only the open menu keeps it up now
        subprocess.run(["xdotool", "mousemove", "600", "300"], check=True)
        popup = """
          const ipc = window.__TESSARY_IPC__;
          const rid = await ipc.invoke('menu.new', {items: [
            {id: 'edit', text: 'Edit', enabled: true}, {separator: true},
            {id: 'off', text: 'Unavailable', enabled: false}, {id: 'delete', text: 'Delete', enabled: true}]});
          const chosen = await ipc.invoke('menu.popup', {rid});
          await ipc.invoke('resources.close', {rid});
          const closed = await ipc.invoke('resources.close', {rid}).then(() => 'closed twice', e => String(e));
          return {chosen, closed};
        """
        cases = [  # keys pressed in the open menu, the item the page learns
            (["Down", "Down", "Return"], "delete"),  # the disabled item is skipped
            (["Escape"], None),
        ]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                name = self.app.start_page_script(popup)
                time.sleep(1.0)
                self.assertTrue(x_window_info(wid)["mapped"], "the popover stays while its menu is open")
                subprocess.run(["xdotool", "key", *keys], check=True)
                result = self.app.page_script_result(name)
                self.assertEqual(result["chosen"], expected)
                self.assertRegex(result["closed"], r"^resource id \d+ is invalid$")
        self.assertTrue(x_window_info(wid)["mapped"])

    def test_url_that_launches_the_program(self):
        self.app.stop()
        url = "tessary-companion://auth?state=launch&payload=p"
        self.app = App(TEST_BINARY, page_scripts=True, args=[url])
        self.app.wait_registered()
        # Its event reached no listener; the page's first query still sees it.
        self.assertEqual(self.app.invoke("deep_link.get_current"), {"ok": [url]})

    def test_opener_and_link_clicks(self):
        session = Path(os.environ["DESKTOP_SESSION_DIR"])
        opened = session / "opened-urls.txt"
        recorder = session / "record-url"
        recorder.write_text('#!/bin/sh\nprintf "%s\\n" "$1" >> ' + str(opened) + "\n")
        recorder.chmod(0o755)
        apps = Path(os.environ["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "url-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=URL recorder\nExec=%s %%u\n"
            "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n" % recorder)
        for scheme in ("https", "mailto"):
            subprocess.run(["xdg-mime", "default", "url-recorder.desktop", f"x-scheme-handler/{scheme}"],
                           check=True)

        def recorded():
            return opened.read_text().splitlines() if opened.exists() else []

        cases = [  # address, whether the opener takes it
            ("https://example.org/a?b=1", True),
            ("mailto:someone@example.org", True),
            ("file:///etc/passwd", False),
        ]
        for url, allowed in cases:
            with self.subTest(url=url):
                before = len(recorded())
                answer = self.app.invoke("opener.open_url", {"url": url})
                if allowed:
                    self.assertEqual(answer, {"ok": None})
                    wait_until(lambda: url in recorded()[before:], 10, what=f"{url} opened")
                else:
                    self.assertIn("err", answer)
                    time.sleep(0.5)
                    self.assertNotIn(url, recorded())

        # A link the user clicks leaves the popover for the default browser.
        wid = self.app.popover()
        self.app.click("Activate", 700, 18)
        info = wait_until(lambda: (lambda i: i if i["mapped"] else None)(x_window_info(wid)), 5,
                          what="popover shown")
        self.app.run_page_script("""
          const link = document.createElement('a');
          link.href = 'https://example.org/clicked';
          link.textContent = 'link';
          link.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:120px;display:block;z-index:2147483647;background:#f00';
          document.body.appendChild(link);
          return true;
        """)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", str(info["x"] + 60), str(info["y"] + 60), "click", "1"],
                       check=True)
        wait_until(lambda: "https://example.org/clicked" in recorded(), 10, what="the clicked link opened")
        self.assertEqual(self.app.run_page_script("return location.href;"), "tessary://localhost/index.html")

    def test_navigation_stays_on_the_private_origin(self):
        self.app.run_page_script("location.href = 'http://127.0.0.1:9/elsewhere'; return true;")
        self.app.run_page_script("window.open('https://example.org/', '_blank'); return true;")
        time.sleep(0.5)
        self.assertEqual(self.app.run_page_script("return location.href;"), "tessary://localhost/index.html")
        self.assertEqual(self.app.run_page_script("return window.__TESSARY_IPC__.hosted;"), True)

    def test_content_security_policy_applies(self):
        # The HTML response's policy allows no inline scripts and no eval.
        result = self.app.run_page_script("""
          const script = document.createElement('script');
          script.textContent = 'window.__inlineRan = true;';
          document.head.appendChild(script);
          let evaluated;
          try { evaluated = eval('1 + 1'); } catch (e) { evaluated = e.name; }
          return {inline: window.__inlineRan === true, evaluated};
        """)
        self.assertEqual(result, {"inline": False, "evaluated": "EvalError"})

    def test_quit_app_exits_zero_and_storage_persists(self):
        self.app.run_page_script("localStorage.setItem('tessary.desktopTest', 'kept'); return true;")
        # The reply may never come: the process ends first.
        self.app.start_page_script("await window.__TESSARY_IPC__.invoke('quit_app', {});")
        self.assertEqual(self.app.wait_exit(10), 0)
        self.app.stop()
        self.app = App(TEST_BINARY, page_scripts=True)
        self.app.wait_registered()
        kept = wait_until(lambda: self.app.run_page_script(
            "return localStorage.getItem('tessary.desktopTest');"), 10, what="the stored value")
        self.assertEqual(kept, "kept")

    def test_restart_starts_a_new_instance_and_exit_is_refused(self):
        self.assertEqual(self.app.invoke("process.exit", {"code": 3}),
                         {"err": "Command process.exit not allowed by ACL"})
        old_unique = self.app.unique_name()
        # The reply may never come: the process ends first.
        self.app.start_page_script("await window.__TESSARY_IPC__.invoke('process.restart', {});")
        self.assertEqual(self.app.wait_exit(15), 0)
        old_pid = self.app.proc.pid

        def new_instance():
            try:
                (pid,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", GLib.Variant("(s)", (APP_ID,)), "(u)")
            except GLib.Error:
                return None
            return pid if pid != old_pid else None
        new_pid = wait_until(new_instance, 20, what="a new instance owning the application name")
        self.addCleanup(self._stop_restarted, new_pid)
        self.assertEqual(Path(f"/proc/{new_pid}/exe").resolve(), self.app.binary.resolve())
        wait_until(lambda: item_listed(f"org.kde.StatusNotifierItem-{new_pid}-1"), 20,
                   what="the new instance's menu-bar item")
        wait_until(lambda: not listed(f"org.kde.StatusNotifierItem-{old_pid}-1", old_unique), 10,
                   what="the old item to leave the tray")
        # The new instance serves the page and its bridge again.
        self.assertEqual(self.app.invoke("app.name"), {"ok": "Tessary Vodivuved"})

    @staticmethod
    def _stop_restarted(pid):
        if process_alive(pid):
            os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not process_alive(pid), 10, what="the restarted instance to end")


if __name__ == "__main__":
    unittest.main()
