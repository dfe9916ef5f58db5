"""The README's run command: a local session on the bundled demo setup, at a real terminal."""

import os
import pty
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN, SOURCE, Caller, Pipe, set_winsize  # noqa: E402

import pyte  # noqa: E402


class LocalDemo(unittest.TestCase):
    def test_demo_shows_the_local_status_line_on_row_25_and_ends_on_e(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-demo-")
        master, slave = pty.openpty()
        set_winsize(slave, 25, 80)
        env = dict(os.environ, WALLSCRIB_BIN=BIN, WALLSCRIB_DEMO_DIR=folder, TERM="xterm",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        process = subprocess.Popen([os.path.join(SOURCE, "scripts", "run-demo")], stdin=slave,
                                   stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        console = Pipe(master)
        self.addCleanup(console.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())

        def screen():
            s = pyte.Screen(80, 25)
            pyte.ByteStream(s).feed(console.since(0))
            return s.display

        def wait_for(text, timeout=30):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if any(text in row for row in screen()):
                    return
                time.sleep(0.05)
            self.fail("%r not shown:\n%s" % (text, "\n".join(screen())))

        wait_for("Please enter your name(or <E>xit) - ")
        sysop = Caller(console)
        console.send("sysop person\r")
        wait_for("Are you a new user? (Y/n) - ")
        console.send("y\r")
        wait_for("Enter a password (8 characters maximum) - ")
        console.send("pw\r")
        wait_for("Re-enter the password for verification  - ")
        console.send("pw\r")
        # The introduction may pause: Enter until the main menu is up.
        deadline = time.monotonic() + 30
        while not any("Enter a command - " in row for row in screen()):
            self.assertLess(time.monotonic(), deadline, "\n".join(screen()))
            console.send("\r")
            time.sleep(0.3)
        row25 = screen()[24]
        self.assertEqual(row25[:31], " " + "SYSOP PERSON".ljust(30))
        self.assertEqual(row25[31:42], "(local)".ljust(10) + " ")
        self.assertTrue(row25[42:].startswith("  TL: "), row25)
        self.assertEqual(len(row25.rstrip("\n")), 80)
        del sysop
        console.send("e\r")
        self.assertEqual(process.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
