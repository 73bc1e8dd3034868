"""A pointer for wlroots compositors without input devices (sway's headless
backend): a small Wayland client speaking the wire protocol directly that
creates a zwlr_virtual_pointer_v1 and moves and clicks it. While it is
connected the seat has a pointer, so clients under it receive its events."""

import os
import socket
import struct
import time

BTN = {1: 0x110, 2: 0x112, 3: 0x111}  # linux/input-event-codes.h
MOTION_ABSOLUTE, BUTTON, FRAME = 1, 2, 4  # zwlr_virtual_pointer_v1 request opcodes


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class VirtualPointer:
    def __init__(self, display, width, height):
        path = display if os.path.isabs(display) else os.path.join(os.environ["XDG_RUNTIME_DIR"], display)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.width, self.height = width, height
        self.next_id = 2
        self.buffer = b""
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = self._roundtrip(registry)
        manager_name, _ = globals_["zwlr_virtual_pointer_manager_v1"]
        self.manager = self._new_id()
        self._send(registry, 0, struct.pack("<I", manager_name) + _string("zwlr_virtual_pointer_manager_v1")
                   + struct.pack("<II", 1, self.manager))  # wl_registry.bind
        self.pointer = self._new_id()
        self._send(self.manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer(no seat)
        self._roundtrip(None)
        time.sleep(0.5)  # clients pick up the seat's new pointer capability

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

    def close(self):
        self.sock.close()
