"""sway on wlroots' headless backend, for tests that need a wlroots
compositor. sway refuses to run as root, so it runs as the unprivileged user
scripts/setup.d makes, in a runtime folder of its own beside the session's
(which is root's alone); it gets none of the session's bus or display.
Clients reach it through `env` (WAYLAND_DISPLAY as a full path, SWAYSOCK)."""

import os
import pwd
import shutil
import subprocess
import tempfile

from desktop_support import stop_group, wait_until

USER = "tessary-matrix"


class HeadlessSway:
    def __init__(self, config, start=None):
        """`config` is the text of sway's configuration file. `start(name,
        argv, env, cwd)` starts the compositor where a caller keeps its own
        processes; by default this object does, and stops it in close()."""
        user = pwd.getpwnam(USER)
        # Not in the session folder: that one is root's alone.
        self.runtime = tempfile.mkdtemp(prefix="sway-runtime-")
        os.chown(self.runtime, user.pw_uid, user.pw_gid)
        path = os.path.join(self.runtime, "config")
        with open(path, "w") as out:
            out.write(config)
        os.chown(path, user.pw_uid, user.pw_gid)
        env = {"XDG_RUNTIME_DIR": self.runtime, "HOME": user.pw_dir, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman", "WLR_HEADLESS_OUTPUTS": "1"}
        argv = ["runuser", "-u", USER, "--", "env", "-u", "DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
                "sway", "-c", path]
        self.log = None
        if start is None:
            self.log = open(os.path.join(self.runtime, "sway.log"), "ab")
            self.proc = subprocess.Popen(argv, env={**os.environ, **env}, cwd="/", stdout=self.log,
                                         stderr=subprocess.STDOUT, start_new_session=True)
        else:
            self.proc = start("sway", argv, env=env, cwd="/")
        try:
            sock = wait_until(lambda: self._socket("sway-ipc.") or not self.alive(), 30, what="sway's IPC socket")
            if not self.alive():
                raise AssertionError("sway ended" + self._log_tail())
            wayland = wait_until(lambda: self._socket("wayland-", ".lock"), 10, what="sway's Wayland socket")
        except BaseException:
            self.close()
            raise
        self.env = {"SWAYSOCK": os.path.join(self.runtime, sock), "WAYLAND_DISPLAY": os.path.join(self.runtime, wayland),
                    "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "sway"}

    def _socket(self, prefix, not_suffix=None):
        for name in os.listdir(self.runtime):
            if name.startswith(prefix) and not (not_suffix and name.endswith(not_suffix)):
                return name
        return None

    def _log_tail(self):
        if self.log is None:
            return ""
        self.log.flush()
        with open(self.log.name, errors="replace") as log:
            return "; its log ends:\n" + "".join(log.readlines()[-20:])

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        # Only a compositor this object started is stopped here, by its own group.
        if self.log is not None:
            stop_group(self.proc)
            self.log.close()
            self.log = None
        shutil.rmtree(self.runtime, ignore_errors=True)
