"""The session watchdogs of the real program, with its clock sped up by libfaketime."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import C, Caller, Door, MENU_PROMPT, config, dropfile  # noqa: E402

CONFIG = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400")


class Watchdogs(unittest.TestCase):
    def test_a_caller_who_types_nothing_for_five_minutes_is_logged_off(self):
        door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(minutes=60), faketime="+0 x20")
        self.addCleanup(door.close)
        caller = Caller(door.line)
        # The drop file's caller is logged in at once; the introduction ends with a pause.
        caller.pass_intro()
        caller.expect(MENU_PROMPT, timeout=60)
        at_menu = caller.mark
        caller.expect(b"Exiting.... Please wait. ", timeout=60)
        self.assertEqual(door.wait_exit(timeout=60), 0)
        self.assertEqual(door.line.since(at_menu),
                         C(11) + C(0) + b"\r\nKeyboard timeout!\n" + C(0) +
                         b"\r\nExiting.... Please wait. ")

    def test_a_caller_whose_time_is_used_up_is_logged_off(self):
        door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(minutes=2), faketime="+0 x20")
        self.addCleanup(door.close)
        caller = Caller(door.line)
        caller.expect(b"Over time limit!\nLogging off.....", timeout=60)
        self.assertEqual(door.wait_exit(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
