"""Idle time from the Wayland compositor: the program on GDK's Wayland backend
is told by the compositor when the idle setting passes without input and when input
comes back, and the away span of a running timer reaches the page. Under a
headless sway 1.7 (wlroots 0.15), which offers KDE's org_kde_kwin_idle and not
yet ext-idle-notify-v1, with input from a virtual pointer; under KWin 5.27 on
its virtual backend, which offers both and where the standard one is taken,
with input from KWin's fake input device."""

import time
import unittest

from away_test import COLLECT, preferences, running_timer_script, seen
from desktop_support import IDLE_WAIT, TEST_BINARY, TEST_MINUTE, TEST_MINUTE_ENV, App, wait_until
from headless_sway import HeadlessSway
from kwin_virtual import VirtualKWin
from virtual_pointer import FakeInput, VirtualPointer

SWAY_CONFIG = "output HEADLESS-1 mode 1280x800 position 0 0\n"


class WaylandIdle(unittest.TestCase):
    def check_idle_span(self, compositor, pointer, protocol):
        # Only the compositor: no X display to fall back to.
        app = App(TEST_BINARY, page_scripts=True,
                  env={**compositor.env, **TEST_MINUTE_ENV, "DISPLAY": None, "GDK_BACKEND": None})
        self.addCleanup(app.stop)
        app.wait_page_bridge()
        app.run_page_script(COLLECT)
        wait_until(lambda: "Wayland idle protocol: " in app.output(), 10, what="the compositor's globals read")
        self.assertIn("idle source: wayland", app.output())
        self.assertIn("Wayland idle protocol: " + protocol, app.output())
        app.invoke("set_preferences", preferences(idleMinutes=1))
        app.run_page_script(running_timer_script(3_600_000))

        # Input a while later restarts the compositor's count (the span starts
        # there, not at the first input); then a (test) minute without any.
        pointer.move(100, 100)
        time.sleep(TEST_MINUTE / 2)
        pointer.move(200, 200)
        last_input = time.time()
        time.sleep(IDLE_WAIT)
        self.assertEqual(seen(app, "away://span"), [], "not reported before the return")
        pointer.move(300, 300)
        back = time.time()
        spans = wait_until(lambda: seen(app, "away://span"), 5, what="the idle span")
        self.assertEqual(len(spans), 1)
        self.assertAlmostEqual(spans[0]["startMs"] / 1000, last_input, delta=1.5)
        self.assertAlmostEqual(spans[0]["endMs"] / 1000, back, delta=1.5)

    def test_sway_through_org_kde_kwin_idle(self):
        sway = HeadlessSway(SWAY_CONFIG)
        self.addCleanup(sway.close)
        pointer = VirtualPointer(sway.env["WAYLAND_DISPLAY"], 1280, 800)
        self.addCleanup(pointer.close)
        self.check_idle_span(sway, pointer, "org_kde_kwin_idle")

    def test_kwin_through_ext_idle_notify_v1(self):
        kwin = VirtualKWin()
        self.addCleanup(kwin.close)
        pointer = FakeInput(kwin.env["WAYLAND_DISPLAY"])
        self.addCleanup(pointer.close)
        self.check_idle_span(kwin, pointer, "ext-idle-notify-v1")


if __name__ == "__main__":
    unittest.main()
