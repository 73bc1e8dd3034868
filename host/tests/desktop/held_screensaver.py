"""A screen saver on the session bus (org.freedesktop.ScreenSaver) that holds
every GetSessionIdleTime call until the test answers it, as a slow or busy
peer does. The test's own interface org.tessary.TestPeer at the same path:
Held() -> u, the calls waiting; Answer(u) answers all of them with that idle
time in milliseconds."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
XML = """<node>
<interface name="org.freedesktop.ScreenSaver">
  <method name="GetSessionIdleTime"><arg type="u" direction="out"/></method>
</interface>
<interface name="org.tessary.TestPeer">
  <method name="Held"><arg type="u" direction="out"/></method>
  <method name="Answer"><arg type="u" direction="in"/></method>
</interface>
</node>"""

held = []


def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
    if method == "GetSessionIdleTime":
        held.append(invocation)
    elif method == "Held":
        invocation.return_value(GLib.Variant("(u)", (len(held),)))
    elif method == "Answer":
        (idle_ms,) = parameters.unpack()
        for waiting in held:
            waiting.return_value(GLib.Variant("(u)", (idle_ms,)))
        held.clear()
        invocation.return_value(None)


def on_bus(connection, _name):
    for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        connection.register_object(PATH, interface, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, None, None)
GLib.MainLoop().run()
