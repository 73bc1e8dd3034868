"""The page's CSS pixel is one logical pixel of the desktop whatever its
font-DPI settings: Xft/DPI (published over XSETTINGS, here by xfsettingsd as
on XFCE), the window scale, and GDK_DPI_SCALE as Plasma exports it."""

import subprocess
import time
import unittest

from desktop_support import TEST_BINARY, App, screenshot, settle, wait_until, x_window_info

SCALE_PROBE = """
  const probe = document.createElement('div');
  probe.style.width = '100px';
  document.body.append(probe);
  const probeWidth = probe.getBoundingClientRect().width;
  probe.remove();
  return {width: innerWidth, height: innerHeight, ratio: devicePixelRatio, probe: probeWidth};"""


def xsetting(prop, value):
    subprocess.run(["xfconf-query", "-c", "xsettings", "-p", prop, "-n", "-t", "int", "-s", str(value)],
                   check=True, timeout=20)


class PageScale(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # xfsettingsd also writes Xft.dpi into the X resources: the tests
        # after this one get the resources back as they were.
        resources = subprocess.run(["xrdb", "-query"], capture_output=True, text=True, check=True).stdout
        cls.addClassCleanup(lambda: subprocess.run(["xrdb", "-load"], input=resources, text=True, check=True))
        xsetting("/Xft/DPI", 96)
        xsetting("/Gdk/WindowScalingFactor", 1)
        settings = subprocess.Popen(["xfsettingsd", "--no-daemon", "--sm-client-disable", "--replace"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

        def stop():
            settings.terminate()
            settings.wait(10)
        cls.addClassCleanup(stop)
        wait_until(lambda: "Xft.dpi:\t96" in subprocess.run(["xrdb", "-query"], capture_output=True,
                                                            text=True).stdout, 10, what="xfsettingsd's settings")

    def test_a_css_pixel_is_a_logical_pixel(self):
        plasma_200 = {"GDK_SCALE": "2", "GDK_DPI_SCALE": "0.5"}
        cases = [  # name, Xft/DPI, XFCE's window scaling, environment, device pixels per CSS pixel
            ("defaults", 96, 1, {}, 1),
            ("XFCE, Xft/DPI 192", 192, 1, {}, 1),
            ("XFCE, window scaling 2, Xft/DPI 192", 192, 2, {}, 2),
            ("Plasma X11's 200 %: GDK_SCALE 2, GDK_DPI_SCALE 0.5, Xft/DPI 192", 192, 1, plasma_200, 2),
            # A font resolution of 48: the page came out at half size.
            ("GDK_SCALE 2, GDK_DPI_SCALE 0.5, Xft/DPI 96", 96, 1, plasma_200, 2),
            ("GDK_DPI_SCALE 0.5 alone", 96, 1, {"GDK_DPI_SCALE": "0.5"}, 1),
        ]
        for name, dpi, scaling, env, ratio in cases:
            with self.subTest(name):
                xsetting("/Xft/DPI", dpi)
                xsetting("/Gdk/WindowScalingFactor", scaling)
                time.sleep(0.5)  # the new settings published before the program reads them
                app = App(TEST_BINARY, page_scripts=True, env=env)
                try:
                    app.wait_page_bridge()
                    layout = settle(lambda: app.run_page_script(SCALE_PROBE), lambda lay: lay["width"] == 360, 5)
                    self.assertEqual(layout, {"width": 360, "height": 540, "ratio": ratio, "probe": 100})
                    if ratio == 1 and dpi == 192:
                        # What the user sees: the page at its size in a 360 × 540 window.
                        wid = app.popover()
                        app.click("Activate", 700, 18)
                        settle(lambda: x_window_info(wid), lambda i: i["mapped"], 5)
                        time.sleep(1.0)  # first paint
                        screenshot("popover-xft-dpi-192.png")
                finally:
                    app.stop()
