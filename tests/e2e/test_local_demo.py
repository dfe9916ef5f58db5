"""The README's run command: a local session on the bundled demo setup, at a real terminal."""

import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN, SOURCE, Pipe, set_winsize  # noqa: E402

import pyte  # noqa: E402


class LocalDemo(unittest.TestCase):
    def test_demo_shows_the_local_status_line_on_row_25_and_ends_on_e(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-demo-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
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
        console.send("sysop person\r")
        wait_for("Are you a new user? (Y/n) - ")
        console.send("y\r")
        wait_for("Enter a password (8 characters maximum) - ")
        console.send("pw\r")
        wait_for("Re-enter the password for verification  - ")
        console.send("pw\r")
        # The bundled introduction ends with a pause.
        wait_for("> to continue - ")
        console.send("\r")
        wait_for("Enter a command - ")
        # The sysop's own form of the status line: name, speed, minutes, and no hint or marks.
        # A local session without a drop file has 45 minutes; a minute may have begun since.
        row25 = screen()[24]
        expected = [" " + "SYSOP PERSON".ljust(30) + " " + "(local)".ljust(10) + "   TL: " +
                    minutes.ljust(4) + " " * 27 for minutes in ("45", "44")]
        self.assertIn(row25, expected)
        console.send("e\r")
        self.assertEqual(process.wait(30), 0)
        # The demo keeps its data beside the copied setup: the sysop is on file.
        with open(os.path.join(folder, "wscrib.dat"), "rb") as f:
            self.assertEqual(f.read()[:13], b"SYSOP PERSON\0")


if __name__ == "__main__":
    unittest.main()
