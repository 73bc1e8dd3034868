"""The whole product on a private desktop: the real host (its test build, which
can run scripts in its page), the real page, the local stand-in, and Chromium
as the user's browser. A user signs in through the browser hand-shake, runs a
timer whose time ticks in the tray, signs out, and an old link is refused."""

import json
import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))
sys.path.insert(0, str(REPO / "e2e" / "desktop"))

import desktop_support as desk  # noqa: E402
from desktop_flows import DEMO, PAGE_HELPERS, START_TIMER  # noqa: E402

PUNCTUATION_SPACE = "\u2008"
OUT_OF_DATE = "That sign-in link is out of date. Choose \u201cSign in with browser\u201d again."
SHOTS = REPO / "test-artifacts" / "desktop-e2e"



def labels_over(app, seconds):
    seen = set()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen.add(str(app.item("XAyatanaLabel")))
        time.sleep(0.05)
    return seen


def popover_mapped():
    return any(desk.x_window_info(w)["mapped"] for w in desk.x_windows_named(desk.TITLE)
               if desk.x_window_info(w)["width"] == 360)


class DesktopSignIn(unittest.TestCase):
    def page(self, body, timeout=20):
        try:
            return self.app.run_page_script(PAGE_HELPERS + body, timeout)
        except AssertionError as failure:
            self.shot("failure.png")
            shown = self.app.run_page_script("return document.body.innerText;")
            raise AssertionError(f"{failure}\nthe page shows:\n{shown}") from None

    def shot(self, name):
        SHOTS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(SHOTS / name)], check=True)

    def deliver(self, link):
        # The desktop's own URL opener, as the browser would hand the link over.
        subprocess.run(["xdg-open", link], check=True, timeout=20)

    def test_sign_in_track_time_sign_out(self):
        opened = Path(os.environ.get("DESKTOP_SESSION_DIR", "/tmp")) / "e2e-opened-urls"
        opened.unlink(missing_ok=True)
        os.environ["TESSARY_OPENED_URLS"] = str(opened)
        subprocess.run([str(REPO / "scripts/lib/register-desktop-entry"), str(desk.TEST_BINARY)], check=True)
        subprocess.run([str(REPO / "scripts/lib/register-capture-browser")], check=True)

        self.app = desk.App(desk.TEST_BINARY, page_scripts=True)
        self.addCleanup(self.app.stop)
        self.app.wait_registered()

        # The tray item opens the popover on the sign-in screen.
        self.app.click("Activate", 400, 10)
        desk.wait_until(popover_mapped, 10, what="the popover to open")
        self.page("return await shows('Welcome back');")
        self.shot("1-sign-in.png")

        # "Sign in with browser": the opener hands the address to the browser.
        self.page("(await control('Sign in with browser')).click(); return await shows('Finish signing in in your browser');")
        url = desk.wait_until(lambda: opened.exists() and opened.read_text().split(), 15,
                              what="the sign-in page to be opened")[-1]
        self.assertRegex(url, r"/desktop-sign-in#state=[A-Za-z0-9_-]{43}&key=[A-Za-z0-9_-]{43}$")

        link = subprocess.run(["node", str(REPO / "e2e/lib/web-browser.mjs"), "sign-in", url, DEMO["email"],
                               DEMO["password"]], capture_output=True, text=True, check=True, timeout=90).stdout.strip()
        self.assertTrue(link.startswith("tessary-companion://auth?state="), link)

        # The returning link signs the user in and brings the popover forward.
        self.app.run_page_script("return true;")  # the page is alive before the link arrives
        self.deliver(link)
        self.page("return await shows('Total', 20000);", timeout=30)
        desk.wait_until(popover_mapped, 10, what="the popover to come forward")
        self.shot("2-signed-in.png")

        # A timer started in the popover ticks in the tray with a blinking separator.
        self.page(START_TIMER)
        desk.wait_until(lambda: str(self.app.item("XAyatanaLabel")) in {"0:00", "0" + PUNCTUATION_SPACE + "00"},
                        3, what="the running timer in the tray title")
        self.assertEqual(labels_over(self.app, 1.6), {"0:00", "0" + PUNCTUATION_SPACE + "00"})
        self.shot("3-running.png")

        # Paused: the separator stops blinking.
        self.page("(await control('Pause timer')).click(); await control('Resume timer'); return true;")
        desk.wait_until(lambda: str(self.app.item("XAyatanaLabel")) == "0:00", 3, what="the paused title")
        self.assertEqual(labels_over(self.app, 1.2), {"0:00"})

        # Signing out with the timer running leads back to the sign-in screen
        # and takes the timer out of the tray title at once.
        self.page("(await control('Resume timer')).click(); await control('Pause timer'); return true;")
        desk.wait_until(lambda: str(self.app.item("XAyatanaLabel")) != "", 3, what="the running title")
        self.page("""(await control('Account')).click();
                     (await control('Sign out')).click();
                     return await shows('Welcome back', 15000);""")
        desk.wait_until(lambda: str(self.app.item("XAyatanaLabel")) == "", 3, what="the title to clear")
        self.assertEqual(labels_over(self.app, 1.2), {""})
        self.shot("4-signed-out.png")

        # The host still reports the old link as current; delivered again it is refused.
        self.deliver(link)
        self.page("return await shows(%s, 15000);" % json.dumps(OUT_OF_DATE))
        self.shot("5-old-link.png")


if __name__ == "__main__":
    unittest.main()
