"""Measures "offline start, 40 s, stop, restart, reconnect" in the real
program: the backend stopped, a timer started and stopped 40 s later in the
popover, the program quit and started again while the backend is still down,
then the backend started. Prints the stored start and end against the presses,
in seconds. A measurement, not a test: it waits out the 40 s."""

import os
import sys
import tempfile
import time
from datetime import datetime
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))
sys.path.insert(0, str(REPO / "e2e" / "desktop"))

import desktop_support as desk  # noqa: E402
from desktop_flows import page, signed_in_app  # noqa: E402
from offline_test import NOTE, START_PRESSED, backend, entries_with_note  # noqa: E402

STOP_PRESSED = """const button = await control('Stop timer');
const pressed = Date.now();
button.click();
await control('New time entry');
return pressed;"""


def instant(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def main():
    seconds = float(os.environ.get("OFFLINE_SECONDS", "40"))
    state = Path(tempfile.mkdtemp(prefix="offline-bench-", dir=os.environ.get("DESKTOP_SESSION_DIR")))
    app = signed_in_app(state)
    try:
        page(app, "return await shows('Total');")
        backend("stop")
        started_ms = page(app, START_PRESSED, timeout=40)
        time.sleep(max(0.0, started_ms / 1000 + seconds - time.time()))
        stopped_ms = page(app, STOP_PRESSED, timeout=20)
        page(app, "return await shows('Offline —', 20000);", timeout=30)
        # Quit ends the program before it could answer the call.
        app.start_page_script("window.__TESSARY_IPC__.invoke('quit_app', {}); return true;")
        app.wait_exit(20)
        app.stop()
        app = signed_in_app(state)
        page(app, "return await shows('Offline —', 20000);", timeout=30)
        backend("start")
        reconnected = time.time()
        app.invoke("show_popover")
        (row,) = desk.wait_until(lambda: entries_with_note() or None, 90, what="the entry in the database")
        synced = time.time()
    finally:
        app.stop()
    start, end = instant(row["started_at"]), instant(row["ended_at"])
    print(f"pressed start {started_ms / 1000:.3f}  stored start {start:.3f}  difference {start - started_ms / 1000:+.3f} s")
    print(f"pressed stop  {stopped_ms / 1000:.3f}  stored end   {end:.3f}  difference {end - stopped_ms / 1000:+.3f} s")
    print(f"stored duration {end - start:.3f} s for {(stopped_ms - started_ms) / 1000:.3f} s pressed; rows {len(entries_with_note())}")
    print(f"backend started to row stored: {synced - reconnected:.1f} s")


if __name__ == "__main__":
    main()
