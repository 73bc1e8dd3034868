"""Self-update end to end: an installed copy of the program (its test build,
which can run scripts in its page) finds a release published to the local
stand-in's storage over TLS, refuses a tampered archive, installs the signed
one into its own install folder and restarts into it. Signed in, the popover
does all of that by itself and offers the restart in its banner."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))

import desktop_support as desk  # noqa: E402
from gi.repository import GLib  # noqa: E402

TEST_BINARY = Path(os.environ["TESSARY_TEST_BINARY"])
DATA_DIR = Path(os.environ["TESSARY_BACKEND_DATA_DIR"])
RELEASES = DATA_DIR / "storage" / "vodivuved-releases"
MARKER = Path("share") / "release-note.txt"
PROFILE = json.loads((REPO / "config" / "local.json").read_text())
DEMO = PROFILE["localBackend"]["demoUsers"][0]
# Where the page's backend client keeps its session.
SESSION_KEY = "sb-127-auth-token"


def install(binary, folder):
    subprocess.run([str(REPO / "host" / "packaging" / "install"), str(binary), str(folder)], check=True,
                   capture_output=True)


def publish(folder, version, notes):
    subprocess.run([str(REPO / "local-backend" / "scripts" / "publish-release"), str(folder), version,
                    "--notes", notes], check=True, capture_output=True)


def password_session(user):
    """A session for `user` as the page's backend client stores it."""
    request = urllib.request.Request(
        PROFILE["backendProjectUrl"] + "/auth/v1/token?grant_type=password",
        data=json.dumps({"email": user["email"], "password": user["password"]}).encode(),
        headers={"apikey": PROFILE["backendPublishableKey"], "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        session = json.loads(answer.read())
    session.setdefault("expires_at", int(time.time()) + session["expires_in"])
    return session


def app_name_owner():
    try:
        (pid,) = desk.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", GLib.Variant("(s)", (desk.APP_ID,)), "(u)")
        return pid
    except GLib.Error:
        return None


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="update-", dir=desk.SCRATCH))
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.installed = self.scratch / "apps" / "tessary-vodivuved"
        install(TEST_BINARY, self.installed)
        # The release: the same program with a file of its own, so its arrival shows.
        release = self.scratch / "release" / "tessary-vodivuved"
        install(TEST_BINARY, release)
        (release / MARKER).write_text("1.2.0\n")
        publish(release, "1.2.0", "Faster start")
        self.addCleanup(shutil.rmtree, RELEASES, True)

        # A temporary folder of its own, so what an install leaves behind is seen here alone.
        self.tmp = self.scratch / "tmp"
        self.tmp.mkdir()
        self.app = desk.App(self.installed / "bin" / "tessary-vodivuved", page_scripts=True,
                            env={"TMPDIR": str(self.tmp)})
        self.addCleanup(lambda: self.app.stop())
        self.app.wait_page_bridge()

    def check(self):
        found = self.app.invoke("updater.check")
        self.assertIn("ok", found, found)
        return found["ok"]

    def test_a_tampered_archive_is_refused_and_a_signed_one_installed_and_restarted_into(self):
        offered = self.check()
        self.assertEqual((offered["version"], offered["currentVersion"], offered["body"]),
                         ("1.2.0", "1.1.0", "Faster start"))
        self.assertEqual(offered["rawJson"]["version"], "1.2.0")

        # One byte changed on the server: the download is refused, nothing moves.
        archive = next(RELEASES.glob("*.tar.gz"))
        original = archive.read_bytes()
        archive.write_bytes(original[:-1] + bytes([original[-1] ^ 1]))
        refused = self.app.invoke("updater.download_and_install", {"rid": offered["rid"]})
        self.assertEqual(refused, {"err": "The signature verification failed"})
        self.assertFalse((self.installed / MARKER).exists())

        archive.write_bytes(original)
        self.assertEqual(self.app.invoke("updater.download_and_install", {"rid": offered["rid"]}),
                         {"ok": None})
        self.assertEqual((self.installed / MARKER).read_text(), "1.2.0\n")
        self.assertTrue(os.access(self.installed / "bin" / "tessary-vodivuved", os.X_OK))
        self.assertEqual(list(self.tmp.iterdir()), [], "no temporary folders are left behind")

        # The restart runs the installed (new) program as a fresh instance.
        old_pid = self.app.proc.pid
        self.app.start_page_script("await window.__TESSARY_IPC__.invoke('process.restart', {});")
        self.assertEqual(self.app.wait_exit(15), 0)
        new_pid = desk.wait_until(lambda: (app_name_owner() or old_pid) != old_pid and app_name_owner(), 20,
                                  what="the restarted instance")
        self.addCleanup(self.stop_restarted, new_pid)
        self.assertEqual(Path(f"/proc/{new_pid}/exe").resolve(),
                         (self.installed / "bin" / "tessary-vodivuved").resolve())
        desk.wait_until(lambda: desk.item_listed(f"org.kde.StatusNotifierItem-{new_pid}-1"), 20,
                        what="the restarted instance's menu-bar item")
        self.assertEqual(self.app.invoke("app.version"), {"ok": "1.1.0"},
                         "the restarted instance answers the page")

    def test_an_unknown_handle_and_a_missing_release(self):
        self.assertEqual(self.app.invoke("updater.download_and_install", {"rid": 4242}),
                         {"err": "resource id 4242 is invalid"})
        shutil.rmtree(RELEASES)
        self.assertEqual(self.app.invoke("updater.check"),
                         {"err": "Could not fetch a valid release JSON from the remote"})

    def test_the_signed_in_popover_installs_by_itself_and_restarts_from_its_banner(self):
        session = json.dumps(password_session(DEMO))
        self.app.start_page_script("localStorage.setItem(%s, %s); location.reload();"
                                   % (json.dumps(SESSION_KEY), json.dumps(session)))

        def banner():
            try:
                return self.app.run_page_script(
                    "return document.body.innerText.includes('Version 1.2.0 is ready.');")
            except AssertionError:
                return False  # the page was reloading
        try:
            desk.wait_until(banner, 30, interval=0.5, what="the update banner")
        except AssertionError as failure:
            shown = self.app.run_page_script("return document.body.innerText;")
            raise AssertionError(f"{failure}\nthe page shows:\n{shown}\nthe program wrote:\n"
                                 f"{self.app.output()[-3000:]}") from None
        # The banner appears only once the release is in place.
        self.assertEqual((self.installed / MARKER).read_text(), "1.2.0\n")

        old_pid = self.app.proc.pid
        self.app.start_page_script("""
          const button = [...document.querySelectorAll('button')]
            .find((b) => b.textContent.trim() === 'Restart to update');
          button.click();""")
        self.assertEqual(self.app.wait_exit(15), 0)
        new_pid = desk.wait_until(lambda: (app_name_owner() or old_pid) != old_pid and app_name_owner(), 20,
                                  what="the restarted instance")
        self.addCleanup(self.stop_restarted, new_pid)
        # The new instance starts signed in; leave the session behind for no later test.
        desk.wait_until(lambda: self.app.run_page_script(
            "return document.body.innerText.includes('Total') || null;"), 30, interval=0.5,
            what="the restarted popover, signed in")
        self.app.run_page_script("localStorage.removeItem(%s); return true;" % json.dumps(SESSION_KEY))

    @staticmethod
    def stop_restarted(pid):
        if desk.process_alive(pid):
            os.kill(pid, signal.SIGTERM)
        desk.wait_until(lambda: not desk.process_alive(pid), 10, what="the restarted instance to end")


if __name__ == "__main__":
    unittest.main()
