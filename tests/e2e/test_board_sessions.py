"""Callers reading and writing the shared board across runs and nodes."""

import os
import shutil
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Caller, Door, MENU_PROMPT, SAVE_PROMPT, check_board, config  # noqa: E402

LOCAL = config("LOCAL", "PORT: 0", "MULTINODE")
SYSOP_ROWS = ("SysOp Options", "<M>essage Edit", "<C>opy message to file")


class BoardSessions(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-board-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def local(self):
        door = Door(["/local", "wallscrib.cfg"], LOCAL, com_port=False, folder=self.folder)
        self.addCleanup(door.close)
        return door, Caller(door.console)

    def users(self):
        with open(os.path.join(self.folder, "wscrib.dat"), "rb") as f:
            data = f.read()
        return [(data[i:i + 64].split(b"\0")[0].decode(),
                 int.from_bytes(data[i + 64:i + 68], "little", signed=True))
                for i in range(0, len(data) - 76, 77)]

    def sysop_rows_shown(self, door):
        """Which of the main menu's sysop rows the console shows."""
        screen = door.screen_lines()
        return [row for row in SYSOP_ROWS if any(row in line for line in screen)]

    def test_first_caller_becomes_the_sysop_and_the_second_does_not(self):
        door, sysop = self.local()
        sysop.login_new("first caller", "one")
        sysop.expect(MENU_PROMPT)
        self.assertEqual(self.sysop_rows_shown(door), list(SYSOP_ROWS))
        sysop.menu_again("e")
        self.assertEqual(door.wait_exit(), 0)

        door, caller = self.local()
        caller.login_new("second caller", "two")
        caller.expect(MENU_PROMPT)
        self.assertEqual(self.sysop_rows_shown(door), [])
        caller.menu_again("e")
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(self.users(), [("FIRST CALLER", 0), ("SECOND CALLER", 0)])

    def test_a_message_written_in_one_run_is_read_as_new_in_the_next(self):
        door, writer = self.local()
        writer.login_new("writer", "pw")
        writer.write_message(["first message line", "and its second"])
        writer.leave()
        self.assertEqual(door.wait_exit(), 0)

        door, reader = self.local()
        reader.login_new("reader", "pw")
        reader.read_board("n")
        shown = door.console.since(0)
        self.assertIn(b"first message line", shown)
        self.assertIn(b"and its second", shown)
        reader.leave()
        self.assertEqual(door.wait_exit(), 0)
        # The reader's mark is the last record read: the five records of the message.
        self.assertEqual(self.users()[1], ("READER", 5))

        door, writer = self.local()
        writer.login_known("writer", "pw")
        writer.write_message(["a later message"])
        writer.leave()
        self.assertEqual(door.wait_exit(), 0)

        door, reader = self.local()
        reader.login_known("reader", "pw")
        reader.read_board("n")
        shown = door.console.since(0)
        self.assertIn(b"a later message", shown)
        self.assertNotIn(b"first message line", shown)
        reader.leave()
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(self.users()[1], ("READER", 9))

    def saving_at_the_same_moment(self, nodes):
        doors = []
        for n in range(nodes):
            door, caller = self.local()
            doors.append((door, caller))
        for n, (door, caller) in enumerate(doors):
            caller.login_new("node %d" % n, "pw")
        for n, (door, caller) in enumerate(doors):
            caller.start_message(["node %d line %d" % (n, line) for line in range(3)])
            caller.expect_any(SAVE_PROMPT, keep=True)
        # Every node has its save question on the screen; all answer it at once. A node that
        # finds the files locked ten times saves again, as a caller would.
        errors = []

        def save(caller):
            try:
                caller.finish_save(retry_locked=True, timeout=90)
            except Exception as error:  # reported by the test's thread
                errors.append(error)
        threads = [threading.Thread(target=save, args=(caller,)) for _, caller in doors]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if errors:
            raise errors[0]
        for door, caller in doors:
            caller.leave()
        for door, _ in doors:
            self.assertEqual(door.wait_exit(), 0)
        with open(os.path.join(self.folder, "wscrib.brd"), "rb") as f:
            messages = check_board(self, f.read())
        bodies = sorted(tuple(body) for _, body in messages)
        self.assertEqual(bodies, sorted(tuple("node %d line %d" % (n, line) for line in range(3))
                                        for n in range(nodes)))
        self.assertEqual(sorted(name for name, _ in self.users()),
                         sorted("NODE %d" % n for n in range(nodes)))
        self.assertEqual([f for f in os.listdir(self.folder) if f.endswith(".tmp")], [])

    def test_two_nodes_saving_at_the_same_moment(self):
        self.saving_at_the_same_moment(2)

    def test_eight_nodes_saving_at_the_same_moment(self):
        self.saving_at_the_same_moment(8)


if __name__ == "__main__":
    unittest.main()
