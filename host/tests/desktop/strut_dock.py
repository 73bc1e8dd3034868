"""A dock window along the bottom edge that reserves HEIGHT pixels of the
screen (a strut), as a tall bottom panel does: the window manager's work area
shrinks by that much. Prints its X window id, then stays until ended.

    /usr/bin/python3 strut_dock.py HEIGHT"""

import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402,F401

height = int(sys.argv[1])
window = Gtk.Window()
window.set_type_hint(Gdk.WindowTypeHint.DOCK)
screen = Gdk.Display.get_default().get_monitor(0).get_geometry()
width = screen.width
window.set_default_size(width, height)
window.move(0, screen.height - height)
window.realize()
xid = window.get_window().get_xid()
# Set before mapping: the window manager reads the strut when it takes the window on.
bottom_start, bottom_end = 0, width - 1
for prop, value in (("_NET_WM_STRUT", f"0,0,0,{height}"),
                    ("_NET_WM_STRUT_PARTIAL", f"0,0,0,{height},0,0,0,0,0,0,{bottom_start},{bottom_end}")):
    subprocess.run(["xprop", "-id", str(xid), "-f", prop, "32c", "-set", prop, value], check=True)
window.show_all()
print(xid, flush=True)
window.connect("destroy", Gtk.main_quit)
Gtk.main()
