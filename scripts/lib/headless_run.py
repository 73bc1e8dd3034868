"""The `make run` path on a machine without a display, run inside
scripts/desktop-session: starts the app, signs the demo user in through the
browser hand-shake the way a person would (tray click, "Sign in with browser",
confirm in the browser, returning link), starts a timer on the web app, and
writes screenshots of the signed-in popover and of the tray. Then the app keeps
running until it is stopped."""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))

import desktop_support as desk  # noqa: E402

SHOTS = REPO / "var" / "run-screenshots"
TIMER_LABEL = re.compile("^[0-9]+[:\u2008][0-9]{2}$")


def say(text):
    print(f"run: {text}", flush=True)


def tray_host_click():
    """Clicks the clock icon in the tray host's bar with the pointer, as a user
    would; answers False when no bar is shown."""
    bars = [info for info in map(desk.x_window_info, desk.tray_host_windows()) if info["mapped"]]
    if not bars:
        return False
    bar = bars[0]
    # The session's tray is end-aligned and holds only our item.
    x = bar["x"] + bar["width"] - bar["height"] // 2
    y = bar["y"] + bar["height"] // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
    return True


def popover_visible(app):
    for wid in desk.x_windows_named(desk.TITLE):
        info = desk.x_window_info(wid)
        if info["width"] == 360 and info["mapped"]:
            return wid
    return None


def open_popover(app):
    if popover_visible(app):
        return popover_visible(app)
    if not tray_host_click():
        app.click("Activate", 0, 0)
    return desk.wait_until(lambda: popover_visible(app), 10, what="the popover to open")


def read_label(app):
    try:
        return str(app.item("XAyatanaLabel"))
    except Exception:  # the item may be between registrations
        return ""


def main():
    demo = desk.json.loads((REPO / "config" / "local.json").read_text())["localBackend"]["demoUsers"][0]
    opened = Path(os.environ["DESKTOP_SESSION_DIR"]) / "opened-urls"
    os.environ["TESSARY_OPENED_URLS"] = str(opened)
    binary = REPO / "build" / "tessary-vodivuved"
    subprocess.run([str(REPO / "scripts/lib/register-desktop-entry"), str(binary)], check=True)
    subprocess.run([str(REPO / "scripts/lib/register-capture-browser")], check=True)

    app = desk.App(binary=binary)
    app.wait_registered()
    time.sleep(1)  # the tray host draws the icon a moment after the registration
    say("the tray item is registered; clicking it")
    wid = open_popover(app)
    time.sleep(3)  # let the page settle on the sign-in screen

    say('pressing "Sign in with browser"')
    subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=False)
    subprocess.run(["xdotool", "key", "--window", str(wid), "Tab", "Return"], check=True)
    url = desk.wait_until(lambda: opened.exists() and opened.read_text().strip().splitlines()[-1], 20,
                          what="the app to open the sign-in page in the browser")
    say("confirming in the browser as " + demo["email"])
    browser = [str(REPO / "e2e/lib/web-browser.mjs")]
    link = subprocess.run(["node", *browser, "sign-in", url, demo["email"], demo["password"]],
                          capture_output=True, text=True, check=True).stdout.strip()
    say("handing the returning link to the desktop")
    subprocess.run(["xdg-open", link], check=True)
    time.sleep(3)

    say("starting a timer on the web app")
    subprocess.run(["node", *browser, "timer", "start", demo["email"], demo["password"]],
                   capture_output=True, text=True, check=True)
    label = desk.wait_until(lambda: TIMER_LABEL.match(read_label(app)) and read_label(app), 30,
                            what="the running timer in the tray title")
    say(f"the tray title reads {label!r}")

    SHOTS.mkdir(parents=True, exist_ok=True)
    wid = open_popover(app)
    time.sleep(1.5)
    popover_shot = SHOTS / "popover.png"
    subprocess.run(["import", "-window", str(wid), str(popover_shot)], check=True)
    screen_shot = SHOTS / "desktop-with-tray.png"
    subprocess.run(["import", "-window", "root", str(screen_shot)], check=True)
    say(f"screenshots written: {popover_shot} and {screen_shot}")

    if os.environ.get("TESSARY_RUN_EXIT_AFTER_DEMO"):
        app.stop()
        return 0
    say("the app keeps running on the virtual display; press Ctrl-C to stop everything")
    try:
        return app.proc.wait()
    except KeyboardInterrupt:
        app.stop()
        return 0


if __name__ == "__main__":
    sys.exit(main())
