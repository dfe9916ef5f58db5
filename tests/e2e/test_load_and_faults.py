"""Eight nodes in a loop under MULTINODE, and the faults a real system meets: carrier dropped at
random moments, processes killed, signals at the terminal."""

import os
import random
import shutil
import signal
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (Caller, Door, MENU_PROMPT, check_board, config, dropfile,  # noqa: E402
                     parse_board)

MULTI = config("LOCAL", "PORT: 0", "MULTINODE")
BBS = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "MULTINODE")
LOAD_SECONDS = float(os.environ.get("WALLSCRIB_LOAD_SECONDS", "20"))


class LoadAndFaults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-load-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def board(self):
        path = os.path.join(self.folder, "wscrib.brd")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def users(self):
        with open(os.path.join(self.folder, "wscrib.dat"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data) % 77, 0)
        return [data[i:i + 77] for i in range(0, len(data), 77)]

    def node_loop(self, node, until, saved, errors):
        try:
            session = 0
            while time.monotonic() < until:
                door = Door(["/local", "wallscrib.cfg"], MULTI, com_port=False,
                            folder=self.folder)
                try:
                    caller = Caller(door.console)
                    name, password = "node %d" % node, "pw%d" % node
                    if session == 0:
                        caller.login_new(name, password)
                    else:
                        caller.login_known(name, password)
                    caller.menu("r", timeout=60)
                    caller.answer("  Write to the board? (y/N) - ", "n\r", timeout=120)
                    body = ["node %d session %d" % (node, session), "second line"]
                    caller.write_message(body, timeout=120)
                    saved.append(tuple(body))
                    caller.leave()
                    self.assertEqual(door.wait_exit(60), 0)
                finally:
                    door.close()
                session += 1
        except Exception as error:  # reported by the main thread
            errors.append(error)

    def test_eight_nodes_in_a_loop(self):
        until = time.monotonic() + LOAD_SECONDS
        saved, errors = [], []
        started = time.monotonic()
        threads = [threading.Thread(target=self.node_loop, args=(n, until, saved, errors))
                   for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
        if errors:
            raise errors[0]
        messages = check_board(self, self.board())
        self.assertEqual(sorted(tuple(body) for _, body in messages), sorted(saved))
        records = self.users()
        self.assertEqual(len(records), 8)
        for record in records:
            name = record[:64].split(b"\0")[0]
            self.assertRegex(name.decode(), r"^NODE [0-7]$")
            self.assertEqual(record[64 + 4:].split(b"\0")[0], b"PW" + name[-1:])
        self.assertEqual([f for f in os.listdir(self.folder) if f.endswith(".tmp")], [])
        print("\n%d messages saved by 8 nodes in %.1f s: %.2f saved per second"
              % (len(saved), elapsed, len(saved) / elapsed), file=sys.stderr)

    def test_carrier_dropped_at_random_moments_leaves_a_sound_board(self):
        rng = random.Random(7)
        for run in range(6):
            door = Door(["wallscrib.cfg"], BBS, dropfile=dropfile(first="CALLER", last=str(run)),
                        folder=self.folder)
            try:
                caller = Caller(door.line)
                caller.expect(MENU_PROMPT)
                caller.send("w\r")
                caller.expect(b" 1) ")
                # Type a message, then /S and Y, and drop the line somewhere on the way.
                keys = "line one of run %d\r" % run + "line two\r/s\ry\r"
                cut = rng.randrange(len(keys) + 1)
                for key in keys[:cut]:
                    caller.send(key)
                    time.sleep(rng.random() * 0.02)
                door.hang_up()
                self.assertIn(door.wait_exit(30), (0, 1))
            finally:
                door.close()
            board = self.board()
            self.assertEqual(len(board) % 80, 0)
            if board:
                check_board(self, board)

    def test_killed_nodes_never_leave_broken_records(self):
        for run, sig in enumerate([signal.SIGKILL, signal.SIGTERM] * 3):
            door = Door(["/local", "wallscrib.cfg"], MULTI, com_port=False, folder=self.folder)
            try:
                caller = Caller(door.console)
                if run == 0:
                    caller.login_new("killed node", "pw")
                else:
                    caller.login_known("killed node", "pw")
                caller.menu("w")
                caller.expect(b" 1) ")
                caller.send("a message that may be cut off\r/s\r")
                caller.expect("Save this message?(Y/n) - ")
                caller.send("y\r")
                time.sleep(random.random() * 0.05)
                door.kill(sig)
                code = door.wait_exit(30)
                self.assertIn(code, (-signal.SIGKILL, 1, 0))
            finally:
                door.close()
            board = self.board()
            self.assertEqual(len(board) % 80, 0)
            for text in parse_board(board):
                self.assertLess(len(text), 80)
        self.assertEqual(len(self.users()), 1)

    def test_the_terminal_is_restored_after_sigterm_and_sighup(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            door = Door(["/local", "wallscrib.cfg"], MULTI, com_port=False, folder=self.folder)
            try:
                door.wait_screen("Please enter your name(or <E>xit) - ")
                during = termios.tcgetattr(door.console_slave)
                self.assertEqual(during[3] & termios.ICANON, 0)  # the door has it raw
                door.process.send_signal(sig)
                self.assertEqual(door.wait_exit(30), 1)
                after = termios.tcgetattr(door.console_slave)
                self.assertTrue(after[3] & termios.ICANON)
                self.assertTrue(after[3] & termios.ECHO)
                self.assertIn(b"\x1b[?1049l", door.console.since(0))
            finally:
                door.close()


if __name__ == "__main__":
    unittest.main()
