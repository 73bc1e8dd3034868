"""Releases as the release tests use them: made once per test run with
scripts/release, unpacked into a folder, and run as a user whose HOME is a
fresh folder."""

import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
from functools import cache
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "host" / "tests" / "desktop"))

import desktop_support as desk  # noqa: E402

LOCAL = json.loads((REPO / "config" / "local.json").read_text())
PRODUCTION = json.loads((REPO / "config" / "production.json").read_text())
CURRENT = LOCAL["version"]
NEXT = "1.2.0"
RELEASE_BUILD = REPO / "build" / "release"
SCRATCH = Path(tempfile.mkdtemp(prefix="release-", dir=desk.SCRATCH))
APP = "tessary-vodivuved"
LINK = "tessary-companion://auth?state=stale&payload=x"


def release(*args, env=None):
    return subprocess.run([str(REPO / "scripts" / "release"), *args], capture_output=True, text=True,
                          env={**os.environ, **(env or {})}, timeout=1800)


@cache
def made_release(name, version, profile="local", hooks=False):
    """A release in its own folder; answers the archive."""
    out = SCRATCH / name
    env = {"TESSARY_RELEASE_EXECUTABLE": "tessary-vodivuved-test-hooks"} if hooks else {}
    made = release(f"VERSION={version}", f"PROFILE={profile}", f"DIST={out}", env=env)
    assert made.returncode == 0, made.stdout + made.stderr
    archive = out / f"{APP}-{version}-linux-{os.uname().machine}.tar.gz"
    for line in (f"archive:       {archive}", f"signature:     {archive}.minisig",
                 f"manifest:      {out / 'latest.json'}"):
        assert line in made.stdout, made.stdout
    return archive


def carried(binary):
    """The settings header and the whole blob a built program carries."""
    with tempfile.NamedTemporaryFile(dir=SCRATCH) as out:
        subprocess.run(["objcopy", "-O", "binary", "--only-section=.tessary_bundle", str(binary), out.name],
                       check=True)
        blob = Path(out.name).read_bytes()
    return json.loads(blob[:blob.index(b"\0")]), blob


def bundle(binary):
    return carried(binary)[0]


def unpack(archive, into):
    Path(into).mkdir(parents=True)
    subprocess.run(["tar", "-C", str(into), "-xzf", str(archive)], check=True)
    return Path(into) / APP


def user_env(home, display=True):
    """The environment of a user whose HOME is `home`, XDG folders at their defaults."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
    env["HOME"] = str(home)
    env["PATH"] = f"{home}/.local/bin:{env['PATH']}"
    if not display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    return env


def tree(home):
    return sorted(str(p.relative_to(home)) + ("/" if p.is_dir() and not p.is_symlink() else "")
                  for p in Path(home).rglob("*"))



# Several test modules share the releases made here: the folder goes when the run ends.
atexit.register(shutil.rmtree, SCRATCH, True)
