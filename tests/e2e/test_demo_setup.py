"""The demo's setup step: scripts/run-demo copies the bundled setup into the demo folder only
where a file is missing, so a sysop's edit to the demo's wallscrib.cfg survives the next start.
A stand-in program takes the door's place, so no terminal is needed."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ASSETS, SOURCE  # noqa: E402


class DemoSetup(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-demo-setup-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.demo = os.path.join(self.folder, "demo")
        # Writes where it was started and with what, one line each.
        self.stand_in = os.path.join(self.folder, "door")
        self.calls = os.path.join(self.folder, "calls")
        with open(self.stand_in, "w") as f:
            f.write('#!/bin/sh\necho "$(pwd) $*" >> "%s"\n' % self.calls)
        os.chmod(self.stand_in, stat.S_IRWXU)

    def run_demo(self):
        env = dict(os.environ, WALLSCRIB_BIN=self.stand_in, WALLSCRIB_DEMO_DIR=self.demo)
        result = subprocess.run([os.path.join(SOURCE, "scripts", "run-demo")], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def read(self, folder, name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def test_copies_what_is_missing_and_keeps_the_sysops_edits(self):
        self.run_demo()
        assets = sorted(os.listdir(ASSETS))
        self.assertEqual(sorted(os.listdir(self.demo)), assets)
        for name in assets:
            self.assertEqual(self.read(self.demo, name), self.read(ASSETS, name), name)

        # The sysop edits the setup, rewrites a text, removes another and leaves data behind.
        edited = self.read(ASSETS, "wallscrib.cfg").replace(b"RESETLINE: 2000", b"RESETLINE: 50")
        self.assertNotEqual(edited, self.read(ASSETS, "wallscrib.cfg"))
        with open(os.path.join(self.demo, "wallscrib.cfg"), "wb") as f:
            f.write(edited)
        with open(os.path.join(self.demo, "wscintro.txt"), "wb") as f:
            f.write(b"Our own introduction\r\n")
        os.remove(os.path.join(self.demo, "wschelp.txt"))
        with open(os.path.join(self.demo, "wscrib.dat"), "wb") as f:
            f.write(b"SYSOP".ljust(77, b"\0"))

        self.run_demo()
        self.assertEqual(self.read(self.demo, "wallscrib.cfg"), edited)
        self.assertEqual(self.read(self.demo, "wscintro.txt"), b"Our own introduction\r\n")
        self.assertEqual(self.read(self.demo, "wschelp.txt"), self.read(ASSETS, "wschelp.txt"))
        self.assertEqual(self.read(self.demo, "wscrib.dat"), b"SYSOP".ljust(77, b"\0"))
        # Both starts ran the door in the demo folder as a local session on its setup.
        with open(self.calls) as f:
            self.assertEqual(f.read().splitlines(), [self.demo + " /local wallscrib.cfg"] * 2)


if __name__ == "__main__":
    unittest.main()
