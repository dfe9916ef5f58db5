"""The test harness itself: closing a line twice must not close a descriptor that someone else
opened in between (nodes started from threads get their new lines at once)."""

import os
import pty
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Pipe  # noqa: E402


def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False


class ClosingTwice(unittest.TestCase):
    def test_second_close_leaves_the_next_line_open(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, slave)
        line = Pipe(master)
        line.close()
        # The next pseudo-terminal takes the free numbers, the old master's among them.
        others = [pty.openpty() for _ in range(3)]
        for pair in others:
            for fd in pair:
                self.addCleanup(os.close, fd)
        reused = [fd for pair in others for fd in pair]
        self.assertIn(master, reused)
        line.close()
        self.assertTrue(all(is_open(fd) for fd in reused))

    def test_send_after_close_fails_instead_of_writing_elsewhere(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, slave)
        line = Pipe(master)
        line.close()
        with self.assertRaises(OSError):
            line.send("x")


if __name__ == "__main__":
    unittest.main()
