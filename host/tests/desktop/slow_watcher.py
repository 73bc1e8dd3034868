"""A StatusNotifier watcher that answers RegisterStatusNotifierItem only after
DELAY seconds, as one on a loaded machine or a panel still starting does.
Usage: slow_watcher.py DELAY. It lists an item once it has answered."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""

delay_s = float(sys.argv[1])
items = []


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method != "RegisterStatusNotifierItem":
        invocation.return_value(None)
        return
    (service,) = parameters.unpack()
    # Registered by object path: the caller's unique name names the item.
    item = sender if service.startswith("/") else service

    def answer():
        items.append(item)
        invocation.return_value(None)
        return GLib.SOURCE_REMOVE
    GLib.timeout_add(int(delay_s * 1000), answer)


def on_get(connection, sender, path, interface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}.get(prop)


def on_bus(connection, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, None,
                 lambda *_: loop.quit())
loop.run()
