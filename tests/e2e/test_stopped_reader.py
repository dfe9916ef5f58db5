"""A caller who stops reading in the middle of a long reading cannot hold the node: the time
limit and the sysop's quit still end the session while the door waits to send. The clock is sped
up by libfaketime."""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (Caller, Door, MENU_PROMPT, PAGE_PROMPT, board_bytes, config,  # noqa: E402
                     dropfile)

CONFIG = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400")
BODY = ["A line of the message that fills the caller's screen, number %d." % i
        for i in range(1, 9)]


class StoppedReader(unittest.TestCase):
    def start(self, minutes):
        """A caller reading a board of 400 messages, ENTER typed for 300 pages ahead, who then
        stops reading."""
        folder = tempfile.mkdtemp(prefix="wallscrib-stopped-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
            f.write(board_bytes([BODY] * 400))
        door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(minutes=minutes), folder=folder,
                    faketime="+0 x20")
        self.addCleanup(door.close)
        caller = Caller(door.line)
        caller.pass_intro()
        caller.answer(MENU_PROMPT, "r\r", timeout=60)
        caller.expect(PAGE_PROMPT, timeout=60)
        door.line.stop_reading()
        caller.send("\r" * 300)
        return door

    def wait_until_stuck(self, door):
        """The console stops changing once the door waits for the line."""
        before = None
        for _ in range(100):
            now = door.screen_lines()
            if now == before:
                return
            before = now
            time.sleep(0.3)
        self.fail("the door never stopped to wait for the line")

    def test_the_time_limit_still_logs_the_caller_off(self):
        door = self.start(minutes=2)
        self.assertEqual(door.wait_exit(timeout=60), 0)
        self.assertTrue(any("Over time limit!" in row for row in door.screen_lines()))

    def test_the_sysops_quit_still_ends_the_session(self):
        door = self.start(minutes=60)
        self.wait_until_stuck(door)
        door.type_local("\x1bq")
        self.assertEqual(door.wait_exit(timeout=30), 1)
        door.wait_screen("Ending session...")


if __name__ == "__main__":
    unittest.main()
