"""What a user does in the popover, shared by the desktop end-to-end tests and
the desktop matrix: the page-side helpers, the browser sign-in hand-shake and
starting a timer with the page's own controls."""

import json
import os
import subprocess
from pathlib import Path

import desktop_support as desk

REPO = Path(__file__).resolve().parents[2]
DEMO = json.loads((REPO / "config" / "local.json").read_text())["localBackend"]["demoUsers"][0]

# Page-side helpers, prepended to every script: find a control the way a user
# names it (accessible name or visible text) and wait for the page to show text.
PAGE_HELPERS = r"""
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const named = (el) => (el.getAttribute('aria-label') || el.textContent || '').replace(/\s+/g, ' ').trim();
async function control(name, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const found = [...document.querySelectorAll('button, a, [role=radio]')]
      .find((el) => named(el) === name && !el.disabled);
    if (found) return found;
    if (Date.now() > end) throw new Error('no enabled control named ' + name);
    await sleep(50);
  }
}
async function shows(text, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!document.body.innerText.includes(text)) {
    if (Date.now() > end) throw new Error('the page does not show ' + JSON.stringify(text));
    await sleep(50);
  }
  return true;
}
"""

START_TIMER = """(await control('New time entry')).click();
// As a user would, wait for the default project before starting.
for (let i = 0; !document.querySelector('select')?.value; i++) {
  if (i > 200) throw new Error('no project was chosen');
  await sleep(50);
}
(await control('Start timer')).click();
await control('Pause timer', 15000);
return true;"""


def page(app, body, timeout=20):
    """Runs `body` with the helpers in the page; a failure says what the page shows."""
    try:
        return app.run_page_script(PAGE_HELPERS + body, timeout)
    except AssertionError as failure:
        shown = app.run_page_script("return document.body.innerText;")
        raise AssertionError(f"{failure}\nthe page shows:\n{shown}") from None


def deliver(link):
    # The desktop's URL opener in its generic mode, as the browser hands the link over.
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION")}
    subprocess.run(["xdg-open", link], check=True, timeout=20, env=env)


def register_handlers(binary):
    subprocess.run([str(REPO / "scripts/lib/register-desktop-entry"), str(binary)], check=True)
    subprocess.run([str(REPO / "scripts/lib/register-capture-browser")], check=True)


def sign_in_through_browser(app, opened):
    """From the sign-in screen to the returning link the browser hands back."""
    opened.unlink(missing_ok=True)
    page(app, "(await control('Sign in with browser')).click();"
              " return await shows('Finish signing in in your browser');")
    url = desk.wait_until(lambda: opened.exists() and opened.read_text().split(), 15,
                          what="the sign-in page to be opened")[-1]
    browser = subprocess.run(["node", str(REPO / "e2e/lib/web-browser.mjs"), "sign-in", url, DEMO["email"],
                              DEMO["password"]], capture_output=True, text=True, timeout=90)
    link = browser.stdout.strip()
    if browser.returncode != 0 or not link.startswith("tessary-companion://auth?state="):
        raise AssertionError(f"the browser handed back {link!r}: {browser.stderr}")
    return url, link


def signed_in_app(state_dir, sign_in=True, env=None, binary=None):
    """The test build (or `binary`, a copy of it) running with its web data in
    `state_dir`, which outlives one desktop: the first caller signs the demo
    user in, later ones find the session there."""
    binary = binary or desk.TEST_BINARY
    data, cache = state_dir / "data", state_dir / "cache"
    data.mkdir(parents=True, exist_ok=True)
    cache.mkdir(parents=True, exist_ok=True)
    os.environ.update(XDG_DATA_HOME=str(data), XDG_CACHE_HOME=str(cache))
    opened = state_dir / "opened-urls"
    os.environ["TESSARY_OPENED_URLS"] = str(opened)
    register_handlers(binary)
    app = desk.App(binary, page_scripts=True, env=env)
    try:
        # Hosts differ in how they list items, so the bus name tells that it is up.
        desk.wait_until(lambda: desk.name_has_owner(app.bus_name) or app.proc.poll() is not None, 60,
                        what="the program's item on the bus")
        if app.proc.poll() is not None:
            raise AssertionError(f"the program ended with status {app.proc.returncode}")
        app.run_page_script("return !!window.__TESSARY_IPC__;", 30)
        if sign_in:
            signed_in = page(app, """for (let i = 0; i < 400; i++) {
                                       const text = document.body.innerText;
                                       if (text.includes('Total')) return true;
                                       if (text.includes('Welcome back')) return false;
                                       await sleep(50);
                                     }
                                     throw new Error('neither signed in nor on the sign-in screen');""", 30)
            if not signed_in:
                _, link = sign_in_through_browser(app, opened)
                deliver(link)
                page(app, "return await shows('Total', 20000);", timeout=30)
        app.invoke("hide_popover")
    except BaseException:
        print(app.output()[-3000:])
        app.stop()
        raise
    return app
