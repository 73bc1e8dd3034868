"""Releases as a user gets them: `make release` refuses a wrong version or a
missing key; the production build carries the hosted service's addresses; a
local release unpacked into a fresh HOME installs with its install.sh, starts
in the tray, takes links, updates itself from the stand-in and uninstalls
without a trace."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import desktop_support as desk  # noqa: E402
from release_support import (APP, CURRENT, LINK, LOCAL, NEXT, PRODUCTION, RELEASE_BUILD, SCRATCH, bundle,  # noqa: E402
                             carried, made_release, release, tree, unpack, user_env)
from update_test import SESSION_KEY, app_name_owner, password_session  # noqa: E402


def stop_instance_under(folder):
    """Ends a running instance whose program lies under `folder`, by its PID."""
    pid = app_name_owner()
    if pid and os.path.realpath(f"/proc/{pid}/exe").startswith(str(folder)):
        os.kill(pid, signal.SIGTERM)
        desk.wait_until(lambda: not desk.process_alive(pid), 10, what="the instance to end")
    desk.wait_until(lambda: not desk.name_has_owner(desk.APP_ID), 10, what="the application name to vanish")


def popover_mapped():
    return any(desk.x_window_info(w)["mapped"] for w in desk.x_windows_named(desk.TITLE)
               if desk.x_window_info(w)["width"] == 360)


class Refusals(unittest.TestCase):
    def test_a_release_without_a_usable_key_is_refused_before_anything_is_built(self):
        wrong_seed = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="
        (SCRATCH / "wrong.key").write_text(wrong_seed + "\n")
        cases = [
            ("no key named", [], {},
             "release: no signing key for the production profile: name a key file with KEY_FILE=PATH or an "
             "environment variable holding the key with KEY_ENV=NAME"),
            ("an unset variable", ["KEY_ENV=TESSARY_NO_SUCH_KEY"], {},
             "release: the environment variable TESSARY_NO_SUCH_KEY is not set"),
            ("a missing file", [f"KEY_FILE={SCRATCH}/absent.key"], {},
             f"release: cannot read the key file {SCRATCH}/absent.key"),
            ("another key in a file", [f"KEY_FILE={SCRATCH}/wrong.key"], {},
             f"release: the key file {SCRATCH}/wrong.key is not the key whose public half the production "
             "profile embeds (updatePublicKey)"),
            ("another key in a variable", ["KEY_ENV=RELEASE_KEY"], {"RELEASE_KEY": wrong_seed},
             "release: the environment variable RELEASE_KEY is not the key whose public half the production "
             "profile embeds"),
        ]
        for what, args, env, message in cases:
            with self.subTest(what):
                out = SCRATCH / f"refused-{len(args)}-{len(env)}"
                refused = release(f"VERSION={CURRENT}", f"DIST={out}", *args, env=env)
                self.assertEqual(refused.returncode, 1)
                self.assertIn(message, refused.stderr)
                self.assertFalse(out.exists(), "nothing is released")

    def test_a_version_other_than_the_programs_is_refused(self):
        out = SCRATCH / "mismatch"
        refused = release("VERSION=9.9.9", "PROFILE=local", f"DIST={out}")
        self.assertEqual(refused.returncode, 1, refused.stdout)
        self.assertIn(f"release: VERSION=9.9.9, but the program built from {REPO}/config/local.json reports "
                      f"{CURRENT} (app.shell_version)", refused.stderr)
        self.assertFalse(out.exists(), "nothing is released")


class ProductionBuild(unittest.TestCase):
    """What a production build carries, read out of the built program."""

    def test_it_names_the_hosted_project_and_web_app_and_nothing_local(self):
        built = release(f"VERSION={CURRENT}", "--build-only")
        self.assertEqual(built.returncode, 0, built.stderr)
        info, blob = carried(RELEASE_BUILD / "bin" / APP)
        project = PRODUCTION["backendProjectUrl"]
        self.assertTrue(project.startswith("https://") and PRODUCTION["webAppBaseUrl"].startswith("https://"))
        self.assertEqual(info["updateEndpoint"],
                         project + "/storage/v1/object/public/vodivuved-releases/latest.json")
        self.assertEqual(info["updatePublicKey"], PRODUCTION["updatePublicKey"])
        wildcard = PRODUCTION["backendHostWildcard"]
        self.assertEqual(info["cspImgSources"], [f"https://{wildcard}"])
        self.assertEqual(sorted(info["cspConnectSources"]), [f"https://{wildcard}", f"wss://{wildcard}"])
        self.assertTrue(project.endswith(wildcard.lstrip("*")), "the project lies under the admitted wildcard")

        page = ""
        for asset in info["assets"]:
            if asset["path"].endswith((".js", ".html")):
                packed = blob[asset["offset"]:asset["offset"] + asset["length"]]
                page += subprocess.run(
                    ["node", "-e", "process.stdout.write(require('zlib').brotliDecompressSync(require('fs').readFileSync(0)))"],
                    input=packed, check=True, capture_output=True).stdout.decode()
        self.assertIn(project, page)
        self.assertIn(PRODUCTION["backendPublishableKey"], page)
        self.assertIn(PRODUCTION["webAppBaseUrl"], page, "sign-in and the links into the web app")
        self.assertIn("/desktop-sign-in#state=", page)
        self.assertIn(PRODUCTION["makerSiteUrl"], page)
        for local in ("backendProjectUrl", "backendPublishableKey", "webAppBaseUrl", "makerSiteUrl"):
            self.assertNotIn(LOCAL[local], page + json.dumps(info), f"the local profile's {local}")


class InstalledRelease(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="home-", dir=SCRATCH))
        # What the user had before: another handler and a program of their own stay.
        (self.home / ".config").mkdir()
        (self.home / ".config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/mailto=mail.desktop\n")
        (self.home / ".local" / "bin").mkdir(parents=True)
        (self.home / ".local" / "bin" / "notes").write_text("#!/bin/sh\n")
        self.installed = self.home / ".local" / "lib" / APP
        self.addCleanup(stop_instance_under, self.home)

    def run_as_user(self, command, display=True, **kwargs):
        done = subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=60,
                              env=user_env(self.home, display), **kwargs)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def test_install_start_link_reinstall_and_uninstall_without_a_trace(self):
        before = tree(self.home)
        download = unpack(made_release("local", CURRENT), self.home.parent / "download")
        said = self.run_as_user([download / "install.sh"])
        self.assertIn(f"Installed Tessary Vodivuved in {self.installed}.", said)
        self.assertIn("Started Tessary Vodivuved: its clock is in the tray.", said)

        entry = self.home / ".local" / "share" / "applications" / f"{APP}.desktop"
        self.run_as_user(["desktop-file-validate", entry])
        self.assertIn(f"Exec={self.installed}/bin/{APP} %u\n", entry.read_text())
        self.assertEqual(self.run_as_user(["xdg-mime", "query", "default", "x-scheme-handler/tessary-companion"]),
                         f"{APP}.desktop\n")
        self.assertEqual(os.readlink(self.home / ".local" / "bin" / APP), f"{self.installed}/bin/{APP}")
        icon = self.home / ".local/share/icons/hicolor/scalable/apps" / f"{APP}.svg"
        self.assertTrue(icon.resolve().is_file())

        pid = desk.wait_until(app_name_owner, 20, what="the installed program")
        self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), f"{self.installed}/bin/{APP}")
        desk.wait_until(lambda: desk.item_listed(f"org.kde.StatusNotifierItem-{pid}-1"), 20,
                        what="its tray item")

        # A sign-in link from the browser reaches it: an out-of-date one opens the popover to say so.
        self.assertFalse(popover_mapped())
        self.run_as_user(["xdg-open", LINK])
        desk.wait_until(popover_mapped, 20, what="the popover, shown by the link")

        # Again over the installed copy: updated in place, the running one told to restart.
        said = self.run_as_user([download / "install.sh"])
        self.assertIn(f"Updated Tessary Vodivuved in {self.installed}.", said)
        self.assertIn("Tessary Vodivuved is running; quit it from its menu and start it again", said)

        said = self.run_as_user([APP, "--uninstall"])
        for line in ("Stopped the running Tessary Vodivuved.", f"Removed {self.home}/.local/bin/{APP}",
                     f"Removed {entry}", f"Removed {self.installed}",
                     "Removed the handler of tessary-companion: links from",
                     "Kept the log, the web view's data and the preferences (--purge removes them).",
                     "Tessary Vodivuved is uninstalled."):
            self.assertIn(line, said)
        self.assertFalse(desk.process_alive(pid))
        data = [f"{base}/{desk.APP_ID}/" for base in (".local/state", ".local/share", ".cache", ".config")]
        left = set(tree(self.home)) - set(before)
        self.assertIn(f".local/state/{desk.APP_ID}/", left, "the log stays")
        self.assertEqual({p for p in left if not any(p.startswith(d) or d.startswith(p) for d in data)}, set(),
                         "only the user's data stays")

        said = self.run_as_user([download / "install.sh", "--uninstall", "--purge"])
        self.assertIn(f"Removed {self.home}/.local/state/{desk.APP_ID}", said)
        self.assertEqual(tree(self.home), before)
        self.assertEqual((self.home / ".config" / "mimeapps.list").read_text(),
                         "[Default Applications]\nx-scheme-handler/mailto=mail.desktop\n")

    def test_without_a_desktop_it_says_how_to_start_it(self):
        download = unpack(made_release("local", CURRENT), self.home.parent / "download-nodisplay")
        said = self.run_as_user([download / "install.sh"], display=False)
        self.assertIn("No desktop session here. Start Tessary Vodivuved later from the application menu or "
                      f"with: {APP}", said)
        self.assertIsNone(app_name_owner())
        self.run_as_user([download / "install.sh", "--uninstall", "--purge"], display=False)

    def test_a_missing_library_is_named_with_the_command_that_installs_it(self):
        download = unpack(made_release("local", CURRENT), self.home.parent / "download-nolib")
        before = tree(self.home)
        sodium = Path(subprocess.run(["sh", "-c", "ldd \"$1\" | sed -n 's/.*libsodium[^ ]* => \\([^ ]*\\).*/\\1/p'",
                                      "-", download / "bin" / APP], capture_output=True, text=True).stdout.strip())
        self.assertTrue(sodium.is_file(), "the program links libsodium")
        # A mount namespace of its own hides the library from the installer alone.
        hidden = subprocess.run(
            ["unshare", "--mount", "sh", "-c", 'mount --bind /dev/null "$(realpath "$1")" && exec "$2"', "-",
             sodium, download / "install.sh"], capture_output=True, text=True, env=user_env(self.home), timeout=60)
        self.assertEqual(hidden.returncode, 1, hidden.stdout + hidden.stderr)
        self.assertIn("Tessary Vodivuved needs libraries this system lacks: libsodium.so.23", hidden.stderr)
        self.assertIn("Install them with:  sudo apt-get install libsodium23\n", hidden.stderr)
        self.assertEqual(tree(self.home), before, "nothing is installed")


class UpdateOfAnInstalledRelease(unittest.TestCase):
    """The release pipeline with the build that lets the test drive its page."""

    def test_the_next_version_published_on_the_stand_in_is_installed_and_restarted_into(self):
        home = Path(tempfile.mkdtemp(prefix="home-", dir=SCRATCH))
        installed = home / ".local" / "lib" / APP
        current = made_release("hooks-current", CURRENT, hooks=True)
        profile = SCRATCH / "local-next.json"
        profile.write_text(json.dumps({**LOCAL, "version": NEXT}))
        following = made_release("hooks-next", NEXT, profile=profile, hooks=True)
        releases = Path(os.environ["TESSARY_BACKEND_DATA_DIR"]) / "storage" / "vodivuved-releases"
        subprocess.run([str(REPO / "local-backend" / "scripts" / "publish-release"), str(following), NEXT,
                        "--notes", "Next"], check=True, capture_output=True)
        self.addCleanup(shutil.rmtree, releases, True)

        download = unpack(current, SCRATCH / "download-hooks")
        subprocess.run([str(download / "install.sh")], check=True, capture_output=True, env=user_env(home, False))
        self.assertEqual(bundle(installed / "bin" / APP)["version"], CURRENT)

        app = desk.App(installed / "bin" / APP, page_scripts=True, env=user_env(home))
        self.addCleanup(app.stop)
        self.addCleanup(stop_instance_under, home)  # runs first: the restarted instance
        app.wait_page_bridge()
        session = json.dumps(password_session(LOCAL["localBackend"]["demoUsers"][0]))
        app.start_page_script("localStorage.setItem(%s, %s); location.reload();"
                              % (json.dumps(SESSION_KEY), json.dumps(session)))

        def banner():
            try:
                return app.run_page_script(f"return document.body.innerText.includes('Version {NEXT} is ready.');")
            except AssertionError:
                return False  # the page was reloading
        desk.wait_until(banner, 40, interval=0.5, what="the update banner")
        self.assertEqual(bundle(installed / "bin" / APP)["version"], NEXT)
        self.assertTrue(os.access(installed / "install.sh", os.X_OK), "the new folder brings its installer")

        old_pid = app.proc.pid
        app.start_page_script("""
          [...document.querySelectorAll('button')]
            .find((b) => b.textContent.trim() === 'Restart to update').click();""")
        self.assertEqual(app.wait_exit(15), 0)
        new_pid = desk.wait_until(lambda: (app_name_owner() or old_pid) != old_pid and app_name_owner(), 20,
                                  what="the restarted instance")
        self.assertEqual(os.path.realpath(f"/proc/{new_pid}/exe"), f"{installed}/bin/{APP}")
        self.assertEqual(app.invoke("app.version"), {"ok": NEXT}, "the restarted instance is the new version")
        app.run_page_script("localStorage.removeItem(%s); return true;" % json.dumps(SESSION_KEY))


if __name__ == "__main__":
    unittest.main()
