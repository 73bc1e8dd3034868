"""install.sh and --uninstall as a careless or hostile user would run them:
whatever is not ours stays, byte for byte, whatever prefix, link or file is
in the way; interrupted and concurrent installs never leave the program
missing; a root install owns its files."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from release_support import APP, CURRENT, SCRATCH, made_release, unpack, user_env  # noqa: E402

MARKER = f".{APP}-install"
DESKTOP_ENTRY = Path(".local/share/applications") / f"{APP}.desktop"


def snapshot(root):
    """Every path under `root` (links not followed): kind, mode and content."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(folder) / name
            info = os.lstat(path)
            key = str(path.relative_to(root))
            if stat.S_ISLNK(info.st_mode):
                seen[key] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                seen[key] = ("dir", stat.S_IMODE(info.st_mode))
            else:
                seen[key] = ("file", stat.S_IMODE(info.st_mode), path.read_bytes())
    return seen


def write(path, text="x\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def download():
    """One unpacked release for all the tests here, never written to by them."""
    folder = SCRATCH / "install-download"
    if not folder.exists():
        unpack(made_release("local", CURRENT), folder)
    return folder / APP


class UserFiles(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="home-", dir=SCRATCH))
        self.script = download() / "install.sh"
        # What many users have: a keyring, other programs, empty folders of their own.
        write(self.home / ".local/share/keyrings/login.keyring", "secret\n")
        write(self.home / ".local/lib/python3/site.py")
        write(self.home / ".local/bin/notes", "#!/bin/sh\n")
        write(self.home / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=mail.desktop\n")
        for empty in (".cache", ".config/autostart", ".local/state"):
            (self.home / empty).mkdir(parents=True)
        write(self.home / "Documents/report.txt", "the report\n")

    def run_script(self, *args, env=None, ok=True, program=None):
        done = subprocess.run([str(program or self.script), *args], capture_output=True, text=True, timeout=120,
                              env={**user_env(self.home, display=False), **(env or {})})
        if ok is not None:
            self.assertEqual(done.returncode == 0, ok, done.stdout + done.stderr)
        return done

    def assert_kept(self, before, now, changed=()):
        """Everything of `before` is in `now` unchanged, but the files named in `changed`."""
        for path, what in before.items():
            with self.subTest(path=path):
                self.assertIn(path, now)
                if path not in changed:
                    self.assertEqual(now[path], what)

    def test_every_prefix_takes_only_our_folder_under_it_and_gives_back_all_else(self):
        cases = [
            ("the default", None, ".local"),
            ("~/.local", "{home}/.local", ".local"),
            ("a folder with other files", "{home}/apps", "apps"),
            ("HOME", "{home}", ""),
            ("a folder with a space", "{home}/My Apps", "My Apps"),
        ]
        for what, prefix, under in cases:
            with self.subTest(what):
                self.setUp()
                write(self.home / "apps/lib/other/data")
                write(self.home / "apps/bin/tool", "#!/bin/sh\n")
                write(self.home / "My Apps/readme.txt")
                before = snapshot(self.home)
                args = ["--prefix", prefix.format(home=self.home)] if prefix else []
                folder = self.home / under / "lib" / APP
                self.run_script(*args)
                self.run_script(*args)  # again, as an update over it
                now = snapshot(self.home)
                self.assert_kept(before, now, changed={".config/mimeapps.list"})
                self.assertTrue((folder / MARKER).is_file())
                self.assertEqual(os.readlink(self.home / under / "bin" / APP), f"{folder}/bin/{APP}")
                exec_line = f'"{folder}/bin/{APP}"' if " " in str(folder) else f"{folder}/bin/{APP}"
                self.assertIn(f"Exec={exec_line} %u\n", (self.home / DESKTOP_ENTRY).read_text())
                ours = str(folder.relative_to(self.home))
                self.assertEqual({p for p in set(now) - set(before) if not p.startswith(ours + "/")},
                                 self.with_new_parents({ours, str(Path(under) / "bin" / APP), str(DESKTOP_ENTRY),
                                                        ".local/share/applications/mimeinfo.cache",
                                                        f".local/share/icons/hicolor/scalable/apps/{APP}.svg",
                                                        f".local/share/icons/hicolor/scalable/apps/{APP}-symbolic.svg"},
                                                       before))

                self.run_script("--uninstall", *args)
                self.assertEqual(snapshot(self.home), before)
                self.run_script(*args)
                self.run_script("--uninstall", "--purge", *args)
                self.assertEqual(snapshot(self.home), before)

    @staticmethod
    def with_new_parents(paths, before):
        """`paths` and those of their folders that were not there `before`."""
        made = set(paths)
        for path in paths:
            while (path := str(Path(path).parent)) != ".":
                made.add(path)
        return {p for p in made if p not in before}

    def test_what_is_not_ours_in_our_way_is_refused_and_left_byte_for_byte(self):
        (self.home / ".local/lib").mkdir(parents=True, exist_ok=True)
        foreign = self.home / "other-install"
        write(foreign / "keep.txt")
        cases = [
            ("a file as the prefix", lambda: self.home / "Documents/report.txt", "--prefix names a file"),
            ("a link in place of the folder",
             lambda: (self.home / ".local/lib" / APP).symlink_to(self.home / "Documents") or self.home / ".local",
             "is a link, not an install"),
            ("a foreign folder in its place",
             lambda: shutil.copytree(foreign, self.home / "x/lib" / APP) and self.home / "x",
             "exists and is not an install of Tessary Vodivuved"),
        ]
        for what, make, refusal in cases:
            with self.subTest(what):
                prefix = make()
                before = snapshot(self.home)
                refused = self.run_script("--prefix", str(prefix), ok=False)
                self.assertIn(refusal, refused.stderr)
                self.run_script("--uninstall", "--purge", "--prefix", str(prefix), ok=False)
                self.assertEqual(snapshot(self.home), before)

    def test_uninstall_removes_exactly_what_the_marker_lists(self):
        self.run_script()
        installed = self.home / ".local/lib" / APP
        # A copy of the program outside the install folder, and a prefix holding nothing of ours.
        write(self.home / "install.sh", "#!/bin/sh\necho ran >\"$HOME/ran\"\n")
        os.chmod(self.home / "install.sh", 0o755)
        (self.home / "bin").mkdir()
        shutil.copy2(installed / "bin" / APP, self.home / "bin" / APP)
        before = snapshot(self.home)
        copy = self.run_script("--uninstall", program=self.home / "bin" / APP, ok=False)
        self.assertIn("is not an installed copy (no install marker", copy.stderr)
        for prefix in (self.home, self.home / ".local/share"):
            refused = self.run_script("--uninstall", "--prefix", str(prefix), ok=False)
            self.assertIn("nothing removed", refused.stderr)
        self.assertEqual(snapshot(self.home), before)

        # A folder at the menu entry's path and a linked mimeapps.list are the user's.
        entry = self.home / DESKTOP_ENTRY
        entry.unlink()
        write(entry / "mine.txt")
        real_list = self.home / "dotfiles/mimeapps.list"
        write(real_list, (self.home / ".config/mimeapps.list").read_text())
        (self.home / ".config/mimeapps.list").unlink()
        (self.home / ".config/mimeapps.list").symlink_to(real_list)
        self.run_script("--uninstall", "--prefix", str(self.home / ".local"))
        self.assertFalse(installed.exists())
        self.assertEqual((entry / "mine.txt").read_text(), "x\n")
        self.assertTrue((self.home / ".config/mimeapps.list").is_symlink())
        self.assertEqual(real_list.read_text(), "[Default Applications]\nx-scheme-handler/mailto=mail.desktop\n")
        self.assertTrue((self.home / ".local/share/keyrings/login.keyring").is_file())
        self.assertFalse((self.home / "ran").exists(), "no install.sh but ours ran")

    def test_purge_ignores_a_relative_config_home(self):
        self.run_script()
        work = self.home / "work"
        write(work / f"cfg/com.tessary.vodivuved.desktop/preferences.ini", "[away]\n")
        before = snapshot(work)
        done = subprocess.run([str(self.home / ".local/lib" / APP / "install.sh"), "--uninstall", "--purge"],
                              cwd=work, capture_output=True, text=True, timeout=60,
                              env={**user_env(self.home, display=False), "XDG_CONFIG_HOME": "cfg"})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(snapshot(work), before)

    def test_only_icons_named_as_ours_are_installed(self):
        hostile = Path(tempfile.mkdtemp(prefix="hostile-", dir=SCRATCH)) / APP
        shutil.copytree(download(), hostile, symlinks=True)
        write(hostile / "share/icons/hicolor/scalable/apps/firefox.svg", "<svg/>")
        self.run_script(program=hostile / "install.sh")
        icons = self.home / ".local/share/icons/hicolor/scalable/apps"
        self.assertEqual(sorted(p.name for p in icons.iterdir()), [f"{APP}-symbolic.svg", f"{APP}.svg"])

    def test_a_root_install_owns_its_files_whatever_the_archive_said(self):
        unpacked = Path(tempfile.mkdtemp(prefix="foreign-", dir=SCRATCH)) / APP
        shutil.copytree(download(), unpacked, symlinks=True)
        program = unpacked / "bin" / APP
        os.chmod(program, 0o4777)
        os.chmod(unpacked / "share", 0o777)
        subprocess.run(["chown", "-R", "65534:65534", str(unpacked)], check=True)
        prefix = Path(tempfile.mkdtemp(prefix="system-", dir=SCRATCH))
        self.run_script("--prefix", str(prefix), program=unpacked / "install.sh")
        for path, what in snapshot(prefix / "lib" / APP).items():
            with self.subTest(path=path):
                info = os.lstat(prefix / "lib" / APP / path)
                self.assertEqual((info.st_uid, info.st_gid), (0, 0))
                if what[0] != "link":
                    executable = what[0] == "dir" or path in (f"bin/{APP}", "install.sh")
                    self.assertEqual(what[1], 0o755 if executable else 0o644)


class InterruptedInstalls(unittest.TestCase):
    """Fixed counts of races and kills: the program is never missing, nothing is left behind."""

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="home-", dir=SCRATCH))
        self.env = user_env(self.home, display=False)
        self.folder = self.home / ".local/lib" / APP
        self.script = str(download() / "install.sh")

    def leftovers(self):
        return [p.name for p in self.folder.parent.iterdir() if p.name != APP]

    def test_two_installs_at_once_both_succeed(self):
        for _ in range(5):
            runs = [subprocess.Popen([self.script], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for _ in range(2)]
            for run in runs:
                out, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, err)
            self.assertTrue((self.folder / "bin" / APP).is_file())
            self.assertEqual(self.leftovers(), [])

    def test_a_killed_install_never_leaves_the_program_missing(self):
        subprocess.run([self.script], env=self.env, check=True, capture_output=True, timeout=120)
        for attempt in range(12):
            run = subprocess.Popen([self.script], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(0.05 * attempt)
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
            self.assertTrue((self.folder / "bin" / APP).is_file(), f"after a kill at {0.05 * attempt:.2f} s")
            self.assertTrue((self.folder / MARKER).is_file())
        subprocess.run([self.script], env=self.env, check=True, capture_output=True, timeout=120)
        self.assertEqual(self.leftovers(), [], "the next install clears what killed ones left")
        subprocess.run([self.script, "--uninstall"], env=self.env, check=True, capture_output=True, timeout=120)
        self.assertFalse(self.folder.parent.exists())


if __name__ == "__main__":
    unittest.main()
