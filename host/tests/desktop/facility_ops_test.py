"""The page's own menus, images, menu-bar items, path answers and file
revealing, called from inside the running program's page (test build)."""

import json
import os
from pathlib import Path
import struct
import subprocess
import sys
import time
import unittest
import zlib

from desktop_support import (ITEM_IFACE, SCRATCH, App, GLib, TEST_BINARY, call, item_listed,
                             registered_items, wait_until, x_window_info)


def png(width, height, rgba, idat=None):
    """A minimal RGBA PNG of the given pixels (bytes, row-major), or of the
    given compressed data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", idat if idat is not None else zlib.compress(rows)) + chunk(b"IEND", b""))


PIXELS = bytes([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                10, 20, 30, 40, 50, 60, 70, 80, 255, 255, 255, 255])  # 3 x 2

# Runs in the test's own session bus: owns org.freedesktop.FileManager1 and
# appends the arguments of every ShowItems call to a file.
FILE_MANAGER_RECORDER = r'''
import sys
from gi.repository import Gio, GLib
out = sys.argv[1]
xml = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""
info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
def on_call(conn, sender, path, iface, method, params, invocation):
    with open(out, "a") as f:
        f.write(repr(params.unpack()[0]) + "\n")
    invocation.return_value(None)
def on_bus(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)
def on_name(conn, name):
    with open(out + ".ready", "w") as f:
        f.write("ready")
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, None)
GLib.MainLoop().run()
'''


class FacilityOperations(unittest.TestCase):
    def setUp(self):
        self.app = App(TEST_BINARY, page_scripts=True)
        self.addCleanup(lambda: self.app.stop())
        self.app.wait_page_bridge()

    def ok(self, cmd, args=None):
        answer = self.app.invoke(cmd, args)
        self.assertIn("ok", answer, f"{cmd} {args}: {answer}")
        return answer["ok"]

    def err(self, cmd, args=None):
        answer = self.app.invoke(cmd, args)
        self.assertIn("err", answer, f"{cmd} {args}: {answer}")
        return answer["err"]

    def extra_item(self, bus_name, prop):
        (value,) = call(bus_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (ITEM_IFACE, prop)), "(v)")
        return value

    def test_every_operation_here_is_answered(self):
        operations = {
            "menu": "new append prepend insert remove remove_at items get popup create_default set_as_app_menu"
                    " set_as_window_menu text set_text is_enabled set_enabled set_accelerator"
                    " set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon",
            "tray": "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible"
                    " set_temp_dir_path set_icon_as_template set_icon_with_as_template set_show_menu_on_left_click",
            "image": "new from_bytes from_path rgba size",
            "path": "resolve_directory resolve normalize join dirname extname basename is_absolute",
            "app": "register_listener remove_listener",
            "opener": "reveal_item_in_dir",
            "resources": "close",
        }
        names = [f"{facility}.{op}" for facility, ops in operations.items() for op in ops.split()]
        answers = self.app.run_page_script("""
          const out = {};
          for (const name of %s) {
            out[name] = await window.__TESSARY_IPC__.invoke(name, {}).then(() => 'ok', e => String(e));
          }
          return out;""" % json.dumps(names))
        unanswered = [name for name, answer in answers.items() if answer == f"Command {name} not found"]
        self.assertEqual(unanswered, [])
        self.assertEqual(len(answers), len(names))

    def test_page_made_tray_item(self):
        icon = self.ok("image.new", {"rgba": list(PIXELS), "width": 3, "height": 2})
        made = self.ok("tray.new", {"id": "extra", "tooltip": "Extra", "title": "7", "icon": icon})
        self.assertEqual(made["id"], "extra")
        bus_name = f"org.kde.StatusNotifierItem-{self.app.proc.pid}-2"
        wait_until(lambda: item_listed(bus_name), 10, what="the second item on the watcher")
        self.assertTrue(item_listed(self.app.bus_name))
        self.assertEqual(self.extra_item(bus_name, "Id"), "extra")
        self.assertEqual(self.extra_item(bus_name, "XAyatanaLabel"), "7")
        self.assertEqual(self.extra_item(bus_name, "ToolTip")[2], "Extra")
        (width, height, argb), = self.extra_item(bus_name, "IconPixmap")
        self.assertEqual((width, height, bytes(argb[:8])), (3, 2, bytes([255, 255, 0, 0, 128, 0, 255, 0])))
        self.assertEqual(self.ok("tray.get_by_id", {"id": "extra"}), "extra")

        # "main" stays the host's.
        self.assertEqual(self.err("tray.new", {"id": "main"}), "a menu-bar item with id `main` already exists")
        self.assertEqual(self.err("tray.remove_by_id", {"id": "main"}),
                         "the menu-bar item `main` belongs to the program and cannot be removed")
        self.assertEqual(self.app.item("Title"), "Tessary Vodivuved")

        # A click reaches listening pages as an event.
        self.app.run_page_script("""
          const ipc = window.__TESSARY_IPC__;
          window.__clicks = [];
          (ipc.listeners['tray://click'] ??= []).push(p => window.__clicks.push(p));
          await ipc.invoke('app.register_listener', {event: 'tray://click'});
          return true;""")
        call(bus_name, "/StatusNotifierItem", ITEM_IFACE, "SecondaryActivate", GLib.Variant("(ii)", (40, 5)))
        clicks = wait_until(lambda: self.app.run_page_script("return window.__clicks;"), 5, what="the click event")
        self.assertEqual(clicks, [{"id": "extra", "button": "middle", "position": {"x": 40, "y": 5}}])

        self.assertEqual(self.ok("tray.set_title", {"rid": made["rid"], "title": "8"}), None)
        self.assertEqual(self.extra_item(bus_name, "XAyatanaLabel"), "8")
        self.ok("tray.set_visible", {"rid": made["rid"], "visible": False})
        wait_until(lambda: not item_listed(bus_name), 10, what="the hidden item to leave")
        self.ok("tray.set_visible", {"rid": made["rid"], "visible": True})
        wait_until(lambda: item_listed(bus_name), 10, what="the item back")
        self.assertRegex(self.err("tray.set_title", {"rid": icon, "title": "x"}),
                         r"^resource id \d+ is an image, not a tray item$")

        self.assertEqual(self.ok("tray.remove_by_id", {"id": "extra"}), None)
        wait_until(lambda: not item_listed(bus_name), 10, what="the removed item to leave")
        self.assertEqual(self.ok("tray.get_by_id", {"id": "extra"}), None)
        self.assertEqual(self.err("tray.remove_by_id", {"id": "extra"}), "no menu-bar item with id `extra`")
        self.assertRegex(self.err("tray.set_title", {"rid": made["rid"], "title": "x"}), r"^resource id \d+ is invalid$")

        # Closing the resource takes a generated item off the bus too.
        other = self.ok("tray.new", {})
        other_bus = f"org.kde.StatusNotifierItem-{self.app.proc.pid}-3"
        wait_until(lambda: item_listed(other_bus), 10, what="the third item")
        self.ok("resources.close", {"rid": other["rid"]})
        wait_until(lambda: not item_listed(other_bus), 10, what="the closed item to leave")
        self.assertTrue(item_listed(self.app.bus_name))

    def test_page_made_items_share_one_connection(self):
        pid = self.app.proc.pid
        # The program's item may be listed by either of its names.
        page_items = lambda: set(registered_items()) - {self.app.bus_name, self.app.unique_name()}
        open_fds = lambda: len(os.listdir(f"/proc/{pid}/fd"))
        first = self.ok("tray.new", {"id": "p0", "title": "t0"})
        wait_until(lambda: f"org.kde.StatusNotifierItem-{pid}-2" in registered_items(), 10, what="the first item")
        before = open_fds()
        made = [first] + [self.ok("tray.new", {"id": f"p{n}", "title": f"t{n}"}) for n in range(1, 11)]
        names = {f"p{n}": f"org.kde.StatusNotifierItem-{pid}-{n + 2}" for n in range(11)}
        wait_until(lambda: set(names.values()) <= set(registered_items()), 10, what="every item on the watcher")
        self.assertLessEqual(open_fds() - before, 2, "file descriptors grew with the items")
        self.assertTrue(self.app.registered())
        owners = {call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                       GLib.Variant("(s)", (name,)), "(s)")[0] for name in names.values()}
        self.assertEqual(len(owners), 1, owners)

        # Each name answers for its own item: properties one by one and all at once, and clicks.
        for item_id, bus_name in names.items():
            self.assertEqual(self.extra_item(bus_name, "Id"), item_id)
            self.assertEqual(self.extra_item(bus_name, "XAyatanaLabel"), "t" + item_id[1:])
            (props,) = call(bus_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                            GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")
            self.assertEqual((props["Id"], props["Title"]), (item_id, "t" + item_id[1:]))
        self.app.run_page_script("""
          const ipc = window.__TESSARY_IPC__;
          window.__clicks = [];
          (ipc.listeners['tray://click'] ??= []).push(p => window.__clicks.push(p.id));
          await ipc.invoke('app.register_listener', {event: 'tray://click'});
          return true;""")
        for item_id in ("p3", "p7", "p0"):
            call(names[item_id], "/StatusNotifierItem", ITEM_IFACE, "SecondaryActivate", GLib.Variant("(ii)", (1, 1)))
        clicks = wait_until(lambda: (lambda c: c if len(c) == 3 else None)(
            self.app.run_page_script("return window.__clicks;")), 5, what="three click events")
        self.assertEqual(clicks, ["p3", "p7", "p0"])

        # Removing one leaves the others on the bus and answering.
        self.ok("tray.remove_by_id", {"id": "p3"})
        wait_until(lambda: names["p3"] not in registered_items(), 10, what="the removed item to leave")
        self.assertEqual(set(names.values()) - {names["p3"]}, page_items())
        self.assertEqual(self.extra_item(names["p4"], "Id"), "p4")
        # Hiding one works by its name alone too.
        self.ok("tray.set_visible", {"rid": made[5]["rid"], "visible": False})
        wait_until(lambda: names["p5"] not in registered_items(), 10, what="the hidden item to leave")
        self.assertIn(names["p6"], registered_items())

        # A host that calls the connection's unique name (as GDBusProxy does)
        # is answered only while that names one item.
        (owner,) = owners
        with self.assertRaisesRegex(GLib.Error, "UnknownObject"):
            self.extra_item(owner, "Id")
        for item in made[1:]:
            self.app.invoke("resources.close", {"rid": item["rid"]})
        wait_until(lambda: page_items() == {names["p0"]}, 10, what="one item left")
        self.assertEqual(self.extra_item(owner, "Id"), "p0")
        self.ok("resources.close", {"rid": first["rid"]})
        wait_until(lambda: not page_items(), 10, what="only the program's item")
        self.assertTrue(self.app.registered())

    def test_page_made_items_and_menus_are_bounded(self):
        made = [self.ok("tray.new", {}) for _ in range(16)]
        self.assertEqual(self.err("tray.new", {}), "the page may keep at most 16 menu-bar items of its own")
        self.ok("resources.close", {"rid": made.pop()["rid"]})
        made.append(self.ok("tray.new", {}))
        for item in made:
            self.ok("resources.close", {"rid": item["rid"]})

        items = [{"id": f"i{n}", "text": "Item"} for n in range(1001)]
        self.assertEqual(self.err("menu.new", {"items": items}), "a menu holds at most 1000 items")
        menu = self.ok("menu.new", {"items": items[:1000]})
        self.assertEqual(self.err("menu.append", {"rid": menu, "items": items[:1]}), "a menu holds at most 1000 items")
        # Menus the page made itself count too: fill up to the limit in all.
        menus = [menu]
        while (answer := self.app.invoke("menu.new", {"items": items[:1000]})).get("ok") is not None:
            menus.append(answer["ok"])
            self.assertLessEqual(len(menus), 10)
        self.assertEqual(answer, {"err": "the menus hold at most 10000 items in all"})
        for rid in menus:
            self.ok("resources.close", {"rid": rid})
        self.ok("resources.close", {"rid": self.ok("menu.create_default", {})})

    def test_tray_item_menu(self):
        menu = self.ok("menu.new", {"items": [{"id": "one", "text": "One"}, {"id": "two", "text": "Two"}]})
        made = self.ok("tray.new", {"id": "with-menu", "menu": menu, "showMenuOnLeftClick": False})
        bus_name = f"org.kde.StatusNotifierItem-{self.app.proc.pid}-2"
        wait_until(lambda: item_listed(bus_name), 10, what="the item on the watcher")
        self.app.run_page_script("""
          const ipc = window.__TESSARY_IPC__;
          window.__events = [];
          for (const name of ['tray://click', 'tray://menu-item']) {
            (ipc.listeners[name] ??= []).push(p => window.__events.push([name, p]));
            await ipc.invoke('event.listen', {event: name, handler: 0});
          }
          return true;""")
        subprocess.run(["xdotool", "mousemove", "500", "400"], check=True)
        # A left click only reports itself while the menu is kept for the right button.
        call(bus_name, "/StatusNotifierItem", ITEM_IFACE, "Activate", GLib.Variant("(ii)", (500, 400)))
        call(bus_name, "/StatusNotifierItem", ITEM_IFACE, "ContextMenu", GLib.Variant("(ii)", (500, 400)))
        time.sleep(1.0)
        subprocess.run(["xdotool", "key", "Down", "Down", "Return"], check=True)
        events = wait_until(lambda: (lambda e: e if len(e) == 3 else None)(
            self.app.run_page_script("return window.__events;")), 5, what="the menu choice")
        self.assertEqual([name for name, _ in events], ["tray://click", "tray://click", "tray://menu-item"])
        self.assertEqual([payload["button"] for _, payload in events[:2]], ["left", "right"])
        self.assertEqual(events[2][1], {"id": "with-menu", "item": "two"})
        self.ok("resources.close", {"rid": made["rid"]})

    def test_menu_built_edited_and_read_back(self):
        rid = self.ok("menu.new", {"items": [{"id": "a", "text": "Alpha"}, {"separator": True},
                                             {"id": "c", "text": "Gamma", "checked": False}]})
        icon = self.ok("image.new", {"rgba": list(PIXELS), "width": 3, "height": 2})
        steps = [
            ("menu.insert", {"rid": rid, "position": 1, "items": [{"id": "b", "text": "Beta"}]}, None),
            ("menu.prepend", {"rid": rid, "items": [{"id": "z", "text": "First"}]}, None),
            ("menu.append", {"rid": rid, "items": [{"id": "gone", "text": "Gone"}]}, None),
            ("menu.remove", {"rid": rid, "id": "gone"}, None),
            ("menu.remove_at", {"rid": rid, "position": 0}, {"id": "z", "text": "First", "enabled": True}),
            ("menu.set_text", {"rid": rid, "id": "b", "text": "Bravo"}, None),
            ("menu.set_enabled", {"rid": rid, "id": "a", "enabled": False}, None),
            ("menu.set_checked", {"rid": rid, "id": "c", "checked": True}, None),
            ("menu.set_accelerator", {"rid": rid, "id": "b", "accelerator": "CmdOrCtrl+Shift+B"}, None),
            ("menu.set_icon", {"rid": rid, "id": "b", "icon": icon}, None),
            ("menu.text", {"rid": rid, "id": "b"}, "Bravo"),
            ("menu.is_enabled", {"rid": rid, "id": "a"}, False),
            ("menu.is_checked", {"rid": rid, "id": "c"}, True),
            ("menu.get", {"rid": rid, "id": "nope"}, None),
        ]
        for cmd, args, expected in steps:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.ok(cmd, args), expected)
        self.assertEqual(self.ok("menu.items", {"rid": rid}), [
            {"id": "a", "text": "Alpha", "enabled": False},
            {"id": "b", "text": "Bravo", "enabled": True, "accelerator": "CmdOrCtrl+Shift+B",
             "icon": {"width": 3, "height": 2}},
            {"separator": True},
            {"id": "c", "text": "Gamma", "enabled": True, "checked": True},
        ])
        refusals = [
            ("menu.is_checked", {"rid": rid, "id": "a"}, "menu item `a` is not a check item"),
            ("menu.set_text", {"rid": rid, "id": "nope", "text": "x"}, "the menu has no item with id `nope`"),
            ("menu.remove_at", {"rid": rid, "position": 9},
             "invalid args `position` for command `menu.remove_at`: no item at position 9 (4 items)"),
            ("menu.insert", {"rid": rid, "position": 5, "items": []},
             "invalid args `position` for command `menu.insert`: position 5 is past the end of the menu (4 items)"),
            ("menu.set_accelerator", {"rid": rid, "id": "b", "accelerator": "Ctrl+Nothing"},
             "invalid args `accelerator` for command `menu.set_accelerator`: unreadable accelerator `Ctrl+Nothing`"),
            ("menu.items", {"rid": icon}, f"resource id {icon} is an image, not a menu"),
            ("menu.set_as_app_menu", {"rid": rid},
             "menu.set_as_app_menu is not available on Linux: the desktop has no application menu bar"),
            ("menu.set_as_help_menu_for_nsapp", {"rid": rid},
             "menu.set_as_help_menu_for_nsapp is not available on Linux: the Help menu belongs to the macOS"
             " application menu"),
        ]
        for cmd, args, expected in refusals:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.err(cmd, args), expected)
        standard = self.ok("menu.items", {"rid": self.ok("menu.create_default")})
        self.assertEqual([item.get("id") for item in standard],
                         ["undo", "redo", None, "cut", "copy", "paste", "selectAll"])

        # The edited menu pops up with its check mark, shortcut and icon rows.
        wid = self.app.popover()
        self.app.click("Activate", 700, 18)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
        time.sleep(0.6)
        subprocess.run(["xdotool", "mousemove", "600", "300"], check=True)
        name = self.app.start_page_script(
            "return await window.__TESSARY_IPC__.invoke('menu.popup', {rid: %d});" % rid)
        time.sleep(1.0)
        subprocess.run(["xdotool", "key", "Down", "Down", "Return"], check=True)
        self.assertEqual(self.app.page_script_result(name), "c")  # the disabled "a" is skipped

    def test_default_menu_edits_the_page(self):
        wid = self.app.popover()
        self.app.click("Activate", 700, 18)
        wait_until(lambda: x_window_info(wid)["mapped"], 5, what="popover shown")
        time.sleep(0.6)
        subprocess.run(["xdotool", "mousemove", "600", "300"], check=True)
        self.app.run_page_script("""
          const field = document.createElement('input');
          field.id = 'edit-target';
          field.value = 'select me';
          document.body.appendChild(field);
          field.focus();
          field.setSelectionRange(0, 0);
          return true;""")
        name = self.app.start_page_script("""
          const ipc = window.__TESSARY_IPC__;
          const chosen = await ipc.invoke('menu.popup', {rid: await ipc.invoke('menu.create_default')});
          await new Promise(r => setTimeout(r, 200));
          const field = document.getElementById('edit-target');
          return {chosen, selected: [field.selectionStart, field.selectionEnd]};""")
        time.sleep(1.0)
        subprocess.run(["xdotool", "key", *["Down"] * 6, "Return"], check=True)
        self.assertEqual(self.app.page_script_result(name), {"chosen": "selectAll", "selected": [0, 9]})

    def test_images_from_bytes_and_paths(self):
        encoded = png(3, 2, PIXELS)
        from_bytes = self.app.run_page_script("""
          const ipc = window.__TESSARY_IPC__;
          const rid = await ipc.invoke('image.from_bytes', new Uint8Array(%s));
          return {size: await ipc.invoke('image.size', {rid}), rgba: await ipc.invoke('image.rgba', {rid})};
        """ % json.dumps(list(encoded)))
        self.assertEqual(from_bytes, {"size": {"width": 3, "height": 2}, "rgba": list(PIXELS)})

        folder = Path(SCRATCH or "/tmp")
        (folder / "icon.png").write_bytes(encoded)
        (folder / "wide.png").write_bytes(png(1500, 1, bytes(1500 * 4)))
        # A header claiming 100000 × 100000 pixels over almost no data.
        (folder / "bomb.png").write_bytes(png(100000, 100000, b"", idat=zlib.compress(bytes(64))))
        rid = self.ok("image.from_path", {"path": str(folder / "icon.png")})
        self.assertEqual(self.ok("image.rgba", {"rid": rid}), list(PIXELS))

        refusals = [
            ("image.from_bytes", {"bytes": list(b"certainly not an image")}, "couldn't decode the image: "),
            ("image.from_bytes", {"bytes": list(encoded[:40])}, "couldn't decode the image: "),
            ("image.from_path", {"path": str(folder / "wide.png")},
             "the image is 1500×1 pixels, at most 1024 on each side"),
            ("image.from_path", {"path": str(folder / "bomb.png")},
             "the image is 100000×100000 pixels, at most 1024 on each side"),
            ("image.from_path", {"path": str(folder / "missing.png")}, f"couldn't read {folder / 'missing.png'}: "),
            ("image.from_path", {"path": "icon.png"},
             "invalid args `path` for command `image.from_path`: expected an absolute path, got `icon.png`"),
            ("image.new", {"rgba": [0, 0, 0], "width": 1, "height": 1},
             "invalid args `rgba` for command `image.new`: expected 4 RGBA bytes for 1×1 pixels, got 3"),
            ("image.size", {"rid": 999}, "resource id 999 is invalid"),
        ]
        for cmd, args, prefix in refusals:
            with self.subTest(cmd=cmd, args=str(args)[:60]):
                self.assertTrue(self.err(cmd, args).startswith(prefix))

    def test_path_answers(self):
        data_home = os.environ["XDG_DATA_HOME"]
        cases = [
            ("path.resolve_directory", {"directory": "appData"}, f"{data_home}/com.tessary.vodivuved.desktop"),
            ("path.resolve_directory", {"directory": "appLog", "path": "x.log"},
             f"{os.environ.get('XDG_STATE_HOME')}/com.tessary.vodivuved.desktop/x.log"),
            ("path.join", {"paths": ["/a", "b/../c"]}, "/a/c"),
            ("path.extname", {"path": "/a/b.tar.gz"}, ".gz"),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.ok(cmd, args), expected)

    def test_reveal_item_in_dir(self):
        folder = Path(SCRATCH or "/tmp") / "reveal"
        folder.mkdir(exist_ok=True)
        target = folder / "report 1.txt"
        target.write_text("x")
        calls = folder / "show-items.txt"
        recorder = subprocess.Popen([sys.executable, "-c", FILE_MANAGER_RECORDER, str(calls)])
        self.addCleanup(lambda: (recorder.poll() is None and recorder.terminate(), recorder.wait()))
        wait_until(lambda: Path(str(calls) + ".ready").exists(), 10, what="the file manager recorder")

        self.assertEqual(self.ok("opener.reveal_item_in_dir", {"path": str(target)}), None)
        wait_until(lambda: calls.exists() and calls.read_text(), 5, what="ShowItems")
        self.assertEqual(calls.read_text().splitlines(), [repr([target.as_uri()])])
        self.assertEqual(self.err("opener.reveal_item_in_dir", {"path": str(folder / "missing.txt")}),
                         f"cannot reveal {folder / 'missing.txt'}: no such file or folder")
        self.assertEqual(calls.read_text().splitlines(), [repr([target.as_uri()])])

        # Without a file manager on the bus, the folder opens with the default handler.
        recorder.terminate()
        recorder.wait()
        opened = folder / "opened.txt"
        handler = folder / "record-folder"
        handler.write_text('#!/bin/sh\nprintf "%s\\n" "$1" >> ' + str(opened) + "\n")
        handler.chmod(0o755)
        apps = Path(os.environ["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "folder-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=%s %%u\nMimeType=inode/directory;\n" % handler)
        subprocess.run(["xdg-mime", "default", "folder-recorder.desktop", "inode/directory"], check=True)
        self.assertEqual(self.ok("opener.reveal_item_in_dir", {"paths": [str(target)]}), None)
        wait_until(lambda: opened.exists() and opened.read_text(), 10, what="the folder opened")
        self.assertIn(opened.read_text().strip(), {str(folder), folder.as_uri()})


if __name__ == "__main__":
    unittest.main()
