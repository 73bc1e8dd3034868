"""A python3-dbusmock template: the desktop portal's GlobalShortcuts interface
(version 1) on the session bus. CreateSession and BindShortcuts answer through
the Request object's Response signal a moment after they return, as a portal
does after its dialog; sessions are objects with Session.Close.

The parameter "misbehave" plays a broken portal: "silent" never returns
from CreateSession, "no_response" never sends BindShortcuts' Response,
"odd_response" answers CreateSession with a Response of another signature,
"odd_shortcuts" lists the bound shortcuts as plain strings.

Mock methods for the test: Bindings() -> JSON of every session
[{session, shortcuts: [[id, {description, preferred_trigger}]], closed}],
SetBindResponse(u) for the answer of later bindings (0 binds, 1 is the
user cancelling), Press(s) emits Activated for the newest open session that
bound that shortcut id."""

import json

import dbus
from dbusmock import MOCK_IFACE
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
MAIN_OBJ = "/org/freedesktop/portal/desktop"
MAIN_IFACE = "org.freedesktop.portal.GlobalShortcuts"
SYSTEM_BUS = False

REQUEST_IFACE = "org.freedesktop.portal.Request"
SESSION_IFACE = "org.freedesktop.portal.Session"


def load(mock, parameters=None):
    mock.AddProperties(MAIN_IFACE, {"version": dbus.UInt32(1)})
    mock.bind_response = int((parameters or {}).get("bind_response", 0))
    mock.misbehave = (parameters or {}).get("misbehave", "")
    mock.sessions = []


def _path(kind, sender, token):
    return f"{MAIN_OBJ}/{kind}/{sender[1:].replace('.', '_')}/{token}"


def _respond_later(mock, path, code, results, signature="ua{sv}"):
    def emit():
        message = dbus.lowlevel.SignalMessage(path, REQUEST_IFACE, "Response")
        message.append(dbus.UInt32(code), dbus.Dictionary(results, signature=signature[3:-1]), signature=signature)
        for location in mock.locations:
            location[0].send_message(message)
        return False
    GLib.timeout_add(50, emit)


def _session(mock, path):
    return next((s for s in mock.sessions if s["session"] == path), None)


@dbus.service.method(MAIN_IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender",
                     async_callbacks=("reply", "error"))
def CreateSession(self, options, sender, reply, error):
    if self.misbehave == "silent":
        return
    request = _path("request", sender, options["handle_token"])
    session = _path("session", sender, options["session_handle_token"])
    record = {"session": session, "shortcuts": [], "closed": False}
    self.sessions.append(record)

    def close(_obj):
        record["closed"] = True
    self.AddObject(session, SESSION_IFACE, {}, [("Close", "", "", close)])
    if self.misbehave == "odd_response":
        _respond_later(self, request, 0, {"session_handle": session}, signature="ua{ss}")
    else:
        _respond_later(self, request, 0, {"session_handle": dbus.ObjectPath(session)})
    reply(dbus.ObjectPath(request))


@dbus.service.method(MAIN_IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
def BindShortcuts(self, session, shortcuts, _parent_window, options, sender):
    record = _session(self, session)
    if record is None or record["closed"]:
        raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.portal.Error.NotFound")
    request = _path("request", sender, options["handle_token"])
    if self.bind_response == 0:
        record["shortcuts"] = [[str(i), {str(k): str(v) for k, v in props.items()}] for i, props in shortcuts]
        bound = [(i, {"description": props.get("description", ""),
                      "trigger_description": props.get("preferred_trigger", "")}) for i, props in shortcuts]
        if self.misbehave == "odd_shortcuts":
            _respond_later(self, request, 0, {"shortcuts": dbus.Array([i for i, _ in shortcuts], signature="s")})
        elif self.misbehave != "no_response":
            _respond_later(self, request, 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})
    else:
        _respond_later(self, request, self.bind_response, {})
    return dbus.ObjectPath(request)


@dbus.service.method(MOCK_IFACE, in_signature="", out_signature="s")
def Bindings(self):
    return json.dumps(self.sessions)


@dbus.service.method(MOCK_IFACE, in_signature="u", out_signature="")
def SetBindResponse(self, code):
    self.bind_response = int(code)


@dbus.service.method(MOCK_IFACE, in_signature="s", out_signature="")
def Press(self, shortcut_id):
    record = next(s for s in reversed(self.sessions)
                  if not s["closed"] and any(i == shortcut_id for i, _ in s["shortcuts"]))
    self.EmitSignal(MAIN_IFACE, "Activated", "osta{sv}",
                    [dbus.ObjectPath(record["session"]), shortcut_id, dbus.UInt64(0),
                     dbus.Dictionary({}, signature="sv")])
