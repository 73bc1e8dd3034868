"""Pointers for compositors without input devices of their own, as small
Wayland clients speaking the wire protocol directly: on wlroots (sway's
headless backend) a zwlr_virtual_pointer_v1; on KWin (its virtual backend) the
org_kde_kwin_fake_input device, which KWin announces only to clients it trusts
or when started with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. While one is
connected the seat has a pointer, so clients under it receive its events, and
the compositor counts its input as the user's."""

import os
import socket
import struct
import time

BTN = {1: 0x110, 2: 0x112, 3: 0x111}  # linux/input-event-codes.h
MOTION_ABSOLUTE, BUTTON, FRAME = 1, 2, 4  # zwlr_virtual_pointer_v1 request opcodes
AUTHENTICATE, FAKE_BUTTON, FAKE_MOTION_ABSOLUTE, FAKE_KEY = 0, 2, 9, 10  # org_kde_kwin_fake_input request opcodes
KEY = {"Down": 108, "Return": 28}  # linux/input-event-codes.h


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _fixed(value):
    return struct.pack("<i", int(round(value * 256)))


class WaylandClient:
    """One connection: the registry's globals, binding, requests and a roundtrip."""

    def __init__(self, display):
        path = display if os.path.isabs(display) else os.path.join(os.environ["XDG_RUNTIME_DIR"], display)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""
        self.registry = self._new_id()
        self._send(1, 1, struct.pack("<I", self.registry))  # wl_display.get_registry
        self.globals = self._roundtrip(self.registry)

    def bind(self, interface, version):
        if interface not in self.globals:
            raise ConnectionError(f"the compositor offers no {interface}")
        name, offered = self.globals[interface]
        new = self._new_id()
        self._send(self.registry, 0, struct.pack("<I", name) + _string(interface)
                   + struct.pack("<II", min(version, offered), new))  # wl_registry.bind
        return new

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def _roundtrip(self, registry):
        """wl_display.sync; answers the globals announced on `registry` meanwhile."""
        callback = self._new_id()
        self._send(1, 0, struct.pack("<I", callback))
        found = {}
        while True:
            while len(self.buffer) < 8 or len(self.buffer) < (struct.unpack_from("<II", self.buffer)[1] >> 16):
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("the compositor closed the connection")
                self.buffer += chunk
            obj, word = struct.unpack_from("<II", self.buffer)
            size, opcode = word >> 16, word & 0xFFFF
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if obj == 1 and opcode == 0:  # wl_display.error
                _, code, length = struct.unpack_from("<III", body)
                raise ConnectionError(f"Wayland error {code}: {body[12:12 + length - 1].decode()}")
            if obj == registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                (version,) = struct.unpack_from("<I", body, 8 + length + (-length % 4))
                found[interface] = (name, version)
            if obj == callback:
                return found

    def close(self):
        self.sock.close()


class VirtualPointer(WaylandClient):
    """wlroots' virtual pointer."""

    def __init__(self, display, width, height):
        super().__init__(display)
        self.width, self.height = width, height
        self.manager = self.bind("zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self._new_id()
        self._send(self.manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer(no seat)
        self._roundtrip(None)
        time.sleep(0.5)  # clients pick up the seat's new pointer capability

    def _now(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, x, y):
        self._send(self.pointer, MOTION_ABSOLUTE, struct.pack("<IIIII", self._now(), x, y, self.width, self.height))
        self._send(self.pointer, FRAME, struct.pack("<I", self._now()))
        self._roundtrip(None)

    def click(self, x, y, button=1):
        self.move(x, y)
        time.sleep(0.2)
        for state in (1, 0):
            self._send(self.pointer, BUTTON, struct.pack("<III", self._now(), BTN[button], state))
            self._send(self.pointer, FRAME, struct.pack("<I", self._now()))
            self._roundtrip(None)
            time.sleep(0.05)


class FakeInput(WaylandClient):
    """KWin's fake input device, moved to absolute positions (version 3 on),
    in KWin's logical coordinates."""

    def __init__(self, display):
        super().__init__(display)
        self.device = self.bind("org_kde_kwin_fake_input", 4)
        self._send(self.device, AUTHENTICATE, _string("tessary tests") + _string("input for the tests"))
        self._roundtrip(None)
        time.sleep(0.5)

    def move(self, x, y):
        self._send(self.device, FAKE_MOTION_ABSOLUTE, _fixed(x) + _fixed(y))
        self._roundtrip(None)

    def click(self, x, y, button=1):
        self.move(x, y)
        time.sleep(0.2)
        for state in (1, 0):
            self._send(self.device, FAKE_BUTTON, struct.pack("<II", BTN[button], state))
            self._roundtrip(None)
            time.sleep(0.05)

    def keys(self, names, delay=0.08):
        """Presses and releases each named key in turn (version 4 on)."""
        for name in names:
            for state in (1, 0):
                self._send(self.device, FAKE_KEY, struct.pack("<II", KEY[name], state))
                self._roundtrip(None)
            time.sleep(delay)
