"""Away from the desk, end to end: the signed-in product with a running timer,
a real idle span (Xvfb's MIT-SCREEN-SAVER counter, no input for the shortest
idle setting, a minute of the test build's shorter minutes),
"Discard idle time" chosen in the desktop notification (python3-dbusmock's
notification daemon), and then the entry's paused_seconds in the stand-in's
database grown by the span and the tray title behind by as much."""

import json
import os
import sys
import tempfile
import time
import unittest
import urllib.request
from datetime import datetime
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))
sys.path.insert(0, str(REPO / "e2e" / "desktop"))

import desktop_support as desk  # noqa: E402
from away_test import COLLECT, NotificationServer, preferences, seen, xdotool  # noqa: E402
from desktop_flows import START_TIMER, page, signed_in_app  # noqa: E402

PUNCTUATION_SPACE = "\u2008"
CONFIG = json.loads((REPO / "config" / "local.json").read_text())


def running_entries():
    """The stand-in's running entries, read with the service key."""
    key = CONFIG["localBackend"]["serviceKey"]
    request = urllib.request.Request(
        CONFIG["backendProjectUrl"] + "/rest/v1/time_entries?ended_at=is.null&select=id,started_at,paused_seconds",
        headers={"apikey": key, "Authorization": "Bearer " + key})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


def iso_seconds(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def title_for(seconds):
    seconds = max(0, int(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}"


def title(app):
    # The separator blinks; the time is what counts.
    return str(app.item("XAyatanaLabel")).replace(PUNCTUATION_SPACE, ":")


class IdleDiscard(unittest.TestCase):
    def test_discarding_idle_time_from_the_notification(self):
        server = NotificationServer()
        self.addCleanup(server.close)
        state = Path(tempfile.mkdtemp(prefix="idle-e2e-", dir=os.environ.get("DESKTOP_SESSION_DIR")))
        app = signed_in_app(state, env={"GNOTIFICATION_BACKEND": "freedesktop", **desk.TEST_MINUTE_ENV})
        self.addCleanup(app.stop)
        app.run_page_script(COLLECT)
        self.assertIn("ok", app.invoke("set_preferences", preferences(idleMinutes=1)))
        desk.wait_until(lambda: "idle source: x11" in app.output(), 10, what="the X11 idle source")

        # Earlier tests may have left a timer of the demo user running.
        earlier = {e["id"] for e in running_entries()}
        page(app, START_TIMER)
        (entry,) = desk.wait_until(lambda: [e for e in running_entries() if e["id"] not in earlier], 10,
                                   what="the new running entry in the database")
        self.assertEqual(entry["paused_seconds"], 0)
        started = iso_seconds(entry["started_at"])

        # Input now, then none for over a (test) minute: the span starts at this input.
        xdotool("mousemove_relative", "--", "1", "1")
        last_input = time.time()
        time.sleep(desk.IDLE_WAIT)
        self.assertEqual(seen(app, "away://span"), [], "nothing is asked before the user is back")
        xdotool("mousemove_relative", "--", "-1", "-1")
        back = time.time()
        (span,) = desk.wait_until(lambda: seen(app, "away://span"), 5, what="the away span")
        self.assertAlmostEqual(span["startMs"] / 1000, last_input, delta=1.5)
        self.assertAlmostEqual(span["endMs"] / 1000, back, delta=1.5)
        span_seconds = round((span["endMs"] - span["startMs"]) / 1000)

        notified = desk.wait_until(server.notified, 10, what="the away notification")
        self.assertEqual(len(notified), 1)
        (_, _, _, summary, body, actions, _, _) = notified[0]
        self.assertEqual(summary, "Tessary Vodivuved")
        # Seconds away, under half a minute.
        self.assertRegex(body, r"^You were away from \d+:\d\d to \d+:\d\d \(0 min\)\.$")
        labels = {k: label for k, label in zip(actions[0::2], actions[1::2]) if label}
        discard = next(k for k, label in labels.items() if label == "Discard idle time")
        # The same question waits in the popover.
        page(app, "return await shows('Discard idle time');")

        self.assertEqual(title(app), title_for(time.time() - started))
        server.invoke_action(1, discard)

        ours = lambda: next(e for e in running_entries() if e["id"] == entry["id"])  # noqa: E731
        desk.wait_until(lambda: ours()["paused_seconds"] != 0, 15, what="paused_seconds to change in the database")
        self.assertEqual(ours()["paused_seconds"], span_seconds)
        desk.wait_until(lambda: title(app) == title_for(time.time() - started - span_seconds), 5,
                        what="the tray title to fall behind by the span")
        # Answered in the notification (which the notification server closes itself),
        # the popover's prompt is gone and the timer runs on.
        page(app, """for (let i = 0; document.querySelector('[role=alertdialog]'); i++) {
                       if (i > 100) throw new Error('the prompt is still shown');
                       await sleep(50);
                     }
                     await control('Pause timer');
                     return true;""")
        self.assertEqual(len(server.notified()), 1, "asked once")


if __name__ == "__main__":
    unittest.main()
