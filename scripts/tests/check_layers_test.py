"""scripts/check-layers on small trees made for each case: it must see the
references the build and the bundler see, and fail exactly on cycles."""

import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parents[1] / "check-layers"


def make_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))


def run(*args):
    result = subprocess.run([sys.executable, str(CHECKER), *map(str, args)],
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class FolderGraphTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_cpp_layers_pass_and_print_levels(self):
        make_tree(self.root, {
            "base/result.h": "#pragma once\n#include <string>\n",
            "bridge/bridge.h": '#include "base/result.h"\n',
            "bridge/bridge.cpp": '#include "bridge.h"\n',  # beside the file
            "app/main.cpp": '#include "bridge/bridge.h"\n#include "generated/absent.h"\n',
        })
        code, out = run(self.root)
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"0\s+base\s+-> -")
        self.assertRegex(out, r"1\s+bridge\s+-> base")
        self.assertRegex(out, r"2\s+app\s+-> bridge")

    def test_cpp_cycle_through_a_third_folder_fails_and_names_the_files(self):
        make_tree(self.root, {
            "a/a.h": '#include "b/b.h"\n',
            "b/b.cpp": '#include "c/c.h"\n',
            "b/b.h": "#pragma once\n",
            "c/c.h": '#include "a/a.h"\n',
            "d/d.h": '#include "a/a.h"\n',
        })
        code, out = run(self.root)
        self.assertEqual(code, 1, out)
        self.assertIn("CYCLE between the folders a, b, c:", out)
        self.assertIn("(b/b.cpp -> c/c.h)", out)
        self.assertNotIn("d,", out.split("CYCLE")[1])

    def test_nested_folders_and_top_files_are_nodes_of_their_own(self):
        make_tree(self.root, {
            "platform/platform.h": "#pragma once\n",
            "platform/gtk/impl.cpp": '#include "platform/platform.h"\n',
            "App.tsx": "import { x } from './shell/frame'\n",
            "settings.ts": "export const s = 1\n",
            "shell/frame.ts": "import { s } from '../settings'\nexport const x = s\n",
        })
        code, out = run(self.root)
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"platform/gtk\s+-> platform\n")
        self.assertRegex(out, r"App.tsx\s+-> shell\n")
        self.assertRegex(out, r"shell\s+-> settings.ts\n")

    def test_ts_imports_of_every_form_count(self):
        cases = {
            "multi-line named import": "import {\n  a,\n  b,\n} from '../low/mod'\n",
            "type-only import": "import type { T } from '../low/mod'\n",
            "re-export": "export * from '../low/mod'\n",
            "side-effect import": "import '../low/mod'\n",
            "dynamic import": "const m = await import('../low/mod')\n",
            "folder index": "import { a } from '../low'\n",
        }
        for name, importer in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as tree:
                make_tree(Path(tree), {
                    "low/mod.ts": "import { h } from '../high/user'\nexport const a = h\n",
                    "low/index.ts": "export * from './mod'\n",
                    "high/user.tsx": importer + "export const h = 1\n",
                })
                code, out = run(tree)
                self.assertEqual(code, 1, out)
                self.assertIn("CYCLE between the folders high, low:", out)

    def test_excluded_files_take_no_part(self):
        make_tree(self.root, {
            "low/mod.ts": "export const a = 1\n",
            "low/mod.test.ts": "import { h } from '../high/user'\n",
            "high/user.ts": "import { a } from '../low/mod'\nexport const h = a\n",
        })
        self.assertEqual(run(self.root)[0], 1)
        code, out = run("--exclude", "*.test.*", self.root)
        self.assertEqual(code, 0, out)


class ModuleGraphTest(unittest.TestCase):
    def test_module_cycle_inside_and_across_folders(self):
        with tempfile.TemporaryDirectory() as tree:
            root = Path(tree)
            make_tree(root, {
                # NodeNext style: './x.ts' and './x.js' both name x.ts.
                "http/server.ts": "import { handle } from '../auth/routes.js'\n",
                "auth/routes.ts": "import type { Deps } from '../http/server.ts'\n",
                "auth/jwt.ts": "export const j = 1\n",
            })
            code, out = run("--modules", root)
            self.assertEqual(code, 1, out)
            self.assertIn("CYCLE between the modules auth/routes.ts, http/server.ts:", out)

            make_tree(root, {"auth/routes.ts": "import { j } from './jwt.ts'\n"})
            code, out = run("--modules", root)
            self.assertEqual(code, 0, out)


class UsageTest(unittest.TestCase):
    def test_missing_tree_is_wrong_use(self):
        code, out = run("/nonexistent/tree")
        self.assertEqual(code, 2)
        self.assertIn("no folder", out)


if __name__ == "__main__":
    unittest.main()
