#!/usr/bin/env python3
"""scripts/include-graph on small trees made for each case: it passes a tree whose folders
include only downward, and fails, naming the fault, a tree with an arrow back up, with a
circle between folders or between the files of one folder, or with a folder that the
written order leaves out."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
ORDER = "# rooms: top > middle > bottom\n"


def make_tree(root, files, order=ORDER):
    os.makedirs(os.path.join(root, "server"), exist_ok=True)
    with open(os.path.join(root, "server", "CMakeLists.txt"), "w") as f:
        f.write(order)
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("".join(f'#include "{name}"\n' for name in includes))


def run(files, order=ORDER):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files, order)
        done = subprocess.run([sys.executable, SCRIPT, "--check", "--root", root],
                              capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr


# A tree that keeps the order: each folder includes its own headers and those below it.
DOWNWARD = {
    "server/top/main.cpp": ["middle.h", "bottom.h", "top_options.h"],
    "server/top/top_options.h": ["middle.h"],
    "server/middle/middle.h": ["bottom.h", "os_file.h"],
    "server/middle/middle.cpp": ["middle.h", "bottom.h"],
    "server/bottom/bottom.h": [],
    "server/bottom/bottom.cpp": ["bottom.h", "os_file.h"],
    "src/update/manifest.cpp": ["manifest.h", "overwrite.h"],
    "src/update/manifest.h": [],
    "src/update/overwrite.h": [],
    "src/update/overwrite.cpp": ["overwrite.h"],
}


def changed(changes):
    """DOWNWARD with some files added or their includes replaced."""
    files = {path: list(includes) for path, includes in DOWNWARD.items()}
    files.update(changes)
    return files


class IncludeGraphCases(unittest.TestCase):
    def test_a_downward_tree_passes_and_its_arrows_are_counted(self):
        code, out, err = run(DOWNWARD)
        self.assertEqual(code, 0, err)
        self.assertIn("top -> middle  (2)", out)
        self.assertIn("top -> bottom  (1)", out)
        self.assertIn("middle -> bottom  (2)", out)
        self.assertNotIn("BACK UP", out)

    def test_faults_fail_the_check_and_are_named(self):
        cases = [
            ("an arrow back up",
             changed({"server/bottom/bottom.cpp": ["bottom.h", "middle.h"]}),
             "server/bottom/bottom.cpp includes middle.h of middle/, which is above bottom/"),
            ("an arrow back up two floors",
             changed({"server/bottom/bottom.h": ["top_options.h"]}),
             "server/bottom/bottom.h includes top_options.h of top/, which is above bottom/"),
            ("two folders that include each other",
             changed({"server/middle/middle.cpp": ["middle.h", "top_options.h"]}),
             "the folders middle, top include each other in a circle"),
            ("a circle between a folder's files, header and source as one",
             changed({"server/top/top_options.cpp": ["top_options.h", "top_view.h"],
                      "server/top/top_view.cpp": ["top_view.h", "top_options.h"],
                      "server/top/top_view.h": []}),
             "inside server/top/: top_options, top_view include each other in a circle"),
            ("a circle in src/update",
             changed({"src/update/overwrite.cpp": ["overwrite.h", "manifest.h"]}),
             "inside src/update/: manifest, overwrite include each other in a circle"),
            ("a folder the order leaves out",
             changed({"server/side/side.h": []}),
             "server/side holds sources but is not in the rooms line"),
            ("one header name in two folders",
             changed({"server/top/bottom.h": []}),
             "bottom.h is in both"),
        ]
        for name, files, fault in cases:
            with self.subTest(name):
                code, out, err = run(files)
                self.assertEqual(code, 1, out + err)
                self.assertIn(fault, err)

    def test_a_private_state_header_is_part_of_its_module(self):
        files = changed({"server/middle/middle_state.h": ["middle.h"],
                         "server/middle/middle.cpp": ["middle.h", "middle_state.h"]})
        code, out, err = run(files)
        self.assertEqual(code, 0, err)

    def test_a_circle_outside_the_checked_src_folders_is_told_only(self):
        files = changed({"src/ui/a.h": [], "src/ui/a.cpp": ["a.h", "b.h"],
                         "src/ui/b.h": [], "src/ui/b.cpp": ["b.h", "a.h"]})
        code, out, err = run(files)
        self.assertEqual(code, 0, err)
        self.assertIn("inside src/ui/: a, b  (not checked)", out)

    def test_a_tree_without_the_written_order_fails(self):
        code, out, err = run(DOWNWARD, order="# no order here\n")
        self.assertEqual(code, 1)
        self.assertIn("no '# rooms:", err)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
