"""KWin (Plasma 5.27) on its virtual backend: for tests that need a Wayland
compositor offering ext-idle-notify-v1 (no screen locker, whose
org.freedesktop.ScreenSaver would be the program's idle source first, and
its fake input device open to the tests' own client), and for Plasma's shell
on Wayland, at an output scale and with Xwayland if asked.

KWin's program file carries a capability (cap_sys_resource) that a container
may withhold, and then it cannot start at all; it runs here from a copy
without it, under its own name, which KWin's Qt platform plugin insists on."""

import os
import shutil
import subprocess
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from desktop_support import stop_group, wait_until  # noqa: E402

SOCKET = "wayland-kwin"
# A program KWin starts once Xwayland is up, with the session's DISPLAY and
# XAUTHORITY: it writes them down for the tests.
XWAYLAND_REPORT = """#!/bin/sh
printf 'DISPLAY=%s\\nXAUTHORITY=%s\\n' "$DISPLAY" "$XAUTHORITY" > "$1.part" && mv "$1.part" "$1"
exec sleep 1000000
"""


class VirtualKWin:
    def __init__(self, width=1280, height=800, scale=1, xwayland=False):
        self.runtime = tempfile.mkdtemp(prefix="kwin-runtime-")
        self.scale = scale
        program = os.path.join(self.runtime, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland") or "/usr/bin/kwin_wayland", program)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime, KWIN_WAYLAND_NO_PERMISSION_CHECKS="1",
                   KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1")
        argv = [program, "--virtual", "--socket", SOCKET, "--width", str(width), "--height", str(height),
                "--scale", str(scale), "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"]
        report = os.path.join(self.runtime, "xwayland.env")
        if xwayland:
            script = os.path.join(self.runtime, "xwayland-report")
            with open(script, "w") as out:
                out.write(XWAYLAND_REPORT)
            os.chmod(script, 0o755)
            argv += ["--xwayland", f"{script} {report}"]
        self.log = open(os.path.join(self.runtime, "kwin.log"), "ab")
        self.proc = subprocess.Popen(argv, env=env, cwd=self.runtime, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        display = os.path.join(self.runtime, SOCKET)
        try:
            ready = report if xwayland else display
            wait_until(lambda: os.path.exists(ready) or not self.alive(), 60,
                       what="Xwayland" if xwayland else "KWin's Wayland socket")
            if not self.alive():
                self.log.flush()
                with open(self.log.name, errors="replace") as log:
                    raise AssertionError("KWin ended; its log ends:\n" + "".join(log.readlines()[-20:]))
        except BaseException:
            self.close()
            raise
        self.env = {"WAYLAND_DISPLAY": display, "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE"}
        if xwayland:
            with open(report) as found:
                self.env.update(line.split("=", 1) for line in found.read().splitlines())

    def alive(self):
        return self.proc.poll() is None

    def screenshot(self, path):
        """The whole workspace in the outputs' device pixels, through KWin's
        own screenshot interface on the session bus, as a PNG at `path`."""
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        handle = fds.append(write_end)
        os.close(write_end)
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        try:
            reply, _ = bus.call_with_unix_fd_list_sync(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
                GLib.Variant("(a{sv}h)", ({"native-resolution": GLib.Variant("b", True)}, handle)),
                GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 20000, fds, None)
        except BaseException:
            os.close(read_end)
            raise
        del fds  # its copy of the pipe's writing end, or the read below never ends
        (info,) = reply.unpack()
        size = info["stride"] * info["height"]
        with os.fdopen(read_end, "rb") as pipe:
            data = pipe.read(size)
        # Format 6, ARGB32 premultiplied: B, G, R, A bytes in memory.
        assert info["format"] in (4, 5, 6) and len(data) == size, f"KWin's screenshot: {info}, {len(data)} bytes"
        subprocess.run(["convert", "-size", f"{info['stride'] // 4}x{info['height']}", "-depth", "8", "bgra:-",
                        "-alpha", "off", "-crop", f"{info['width']}x{info['height']}+0+0", "+repage", str(path)],
                       input=data, check=True, timeout=30)
        return path

    def close(self):
        stop_group(self.proc)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
