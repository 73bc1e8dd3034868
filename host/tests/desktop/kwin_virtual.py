"""KWin (Plasma 5.27) on its virtual backend, for tests that need a Wayland
compositor offering ext-idle-notify-v1: no screen locker (whose
org.freedesktop.ScreenSaver would be the program's idle source first), no
global shortcuts, and its fake input device open to the tests' own client.

KWin's program file carries a capability (cap_sys_resource) that a container
may withhold, and then it cannot start at all; it runs here from a copy
without it, under its own name, which KWin's Qt platform plugin insists on."""

import os
import shutil
import subprocess
import tempfile

from desktop_support import stop_group, wait_until

SOCKET = "wayland-kwin"


class VirtualKWin:
    def __init__(self, width=1280, height=800):
        self.runtime = tempfile.mkdtemp(prefix="kwin-runtime-")
        program = os.path.join(self.runtime, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland") or "/usr/bin/kwin_wayland", program)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime, KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        self.log = open(os.path.join(self.runtime, "kwin.log"), "ab")
        self.proc = subprocess.Popen([program, "--virtual", "--socket", SOCKET, "--width", str(width),
                                      "--height", str(height), "--no-lockscreen", "--no-global-shortcuts",
                                      "--no-kactivities"],
                                     env=env, cwd=self.runtime, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        display = os.path.join(self.runtime, SOCKET)
        try:
            wait_until(lambda: os.path.exists(display) or not self.alive(), 30, what="KWin's Wayland socket")
            if not self.alive():
                self.log.flush()
                with open(self.log.name, errors="replace") as log:
                    raise AssertionError("KWin ended; its log ends:\n" + "".join(log.readlines()[-20:]))
        except BaseException:
            self.close()
            raise
        self.env = {"WAYLAND_DISPLAY": display, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE"}

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        stop_group(self.proc)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
