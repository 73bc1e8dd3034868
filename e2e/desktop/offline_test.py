"""Offline, end to end: the signed-in program with the backend stopped, a
timer started, the program quit and started again while the backend is still
down (the tray title comes back from the page's own storage), then the
backend started: the database holds the entry with the pressed start, once,
and the title runs on."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request
from datetime import datetime
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))
sys.path.insert(0, str(REPO / "e2e" / "desktop"))

import desktop_support as desk  # noqa: E402
from desktop_flows import page, signed_in_app  # noqa: E402

PUNCTUATION_SPACE = "\u2008"
# The profile the stand-in and the program were built for (another one when a run needs other ports).
CONFIG = json.loads(Path(os.environ.get("TESSARY_CONFIG", REPO / "config" / "local.json")).read_text())
NOTE = "offline end to end"

# Starts a timer with the page's own controls and answers the press's instant (ms).
START_PRESSED = """(await control('New time entry')).click();
for (let i = 0; !document.querySelector('select')?.value; i++) {
  if (i > 200) throw new Error('no project was chosen');
  await sleep(50);
}
const notes = document.querySelector('textarea');
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(notes, %s);
notes.dispatchEvent(new Event('input', { bubbles: true }));
const button = await control('Start timer');
const pressed = Date.now();
button.click();
await control('Pause timer', 15000);
return pressed;""" % json.dumps(NOTE)


def backend(action):
    """Stops or starts the stand-in this layer runs (its data folder is kept)."""
    subprocess.run([str(REPO / "local-backend" / "scripts" / action)], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)


def entries_with_note():
    key = CONFIG["localBackend"]["serviceKey"]
    request = urllib.request.Request(
        CONFIG["backendProjectUrl"] + "/rest/v1/time_entries?select=id,started_at,ended_at&description=eq."
        + urllib.parse.quote(NOTE),
        headers={"apikey": key, "Authorization": "Bearer " + key})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


def title(app):
    return str(app.item("XAyatanaLabel")).replace(PUNCTUATION_SPACE, ":")


def title_for(seconds):
    seconds = max(0, int(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}"


class Offline(unittest.TestCase):
    def test_a_timer_started_offline_survives_a_restart_and_reaches_the_backend(self):
        state = Path(tempfile.mkdtemp(prefix="offline-e2e-", dir=os.environ.get("DESKTOP_SESSION_DIR")))
        app = signed_in_app(state)
        self.addCleanup(lambda: app.stop())
        self.addCleanup(lambda: backend("start"))
        # The day and the projects were read once while the backend answered.
        page(app, "return await shows('Total');")
        self.assertEqual(entries_with_note(), [])

        backend("stop")
        pressed_ms = page(app, START_PRESSED, timeout=40)
        # One change, or two when an earlier timer of the user ran and is closed first.
        page(app, "return await shows('Offline — ', 20000) && await shows('will sync when Tessary is reachable');",
             timeout=30)
        desk.wait_until(lambda: title(app) != "", 10, what="the tray title")

        # Quit as the menu does, and start again with the backend still down.
        # Quit ends the program before it could answer the call.
        app.start_page_script("window.__TESSARY_IPC__.invoke('quit_app', {}); return true;")
        app.wait_exit(20)
        app.stop()
        app = signed_in_app(state)
        desk.wait_until(lambda: title(app) == title_for(time.time() - pressed_ms / 1000), 30,
                        what="the tray title restored from the page's storage")
        page(app, "return await shows('will sync when Tessary is reachable', 20000);", timeout=30)
        self.assertIn(NOTE, page(app, "return document.body.innerText;"))

        backend("start")
        # Showing the popover sends what waits at once (the backoff would, later).
        app.invoke("show_popover")
        (row,) = desk.wait_until(entries_with_note, 60, what="the entry in the database")
        started = datetime.fromisoformat(row["started_at"].replace("Z", "+00:00")).timestamp()
        # The press's time, not the reconnection's: the click reaches the controller within milliseconds.
        self.assertAlmostEqual(started, pressed_ms / 1000, delta=0.25)
        self.assertIsNone(row["ended_at"])
        page(app, """for (let i = 0; document.body.innerText.includes('Offline —'); i++) {
                       if (i > 200) throw new Error('the offline line stays');
                       await sleep(50);
                     }
                     return true;""")
        time.sleep(1)
        self.assertEqual(len(entries_with_note()), 1, "inserted once")
        self.assertEqual(title(app), title_for(time.time() - started))
        page(app, "(await control('Stop timer')).click(); return true;")


if __name__ == "__main__":
    unittest.main()
