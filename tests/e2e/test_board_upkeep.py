"""/verify and /repair on a real data folder with a node running beside them: a sound folder is
left byte for byte and time for time, a torn and a misaligned board and a bad callers' file are
reported by record and mended, and the node goes on numbering messages where the board left
off."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (BIN, MENU_PROMPT, Caller, Door, board_bytes, board_record,  # noqa: E402
                     check_board, config, user_record)

LOCAL = config("LOCAL", "PORT: 0", "MULTINODE")
TWO_MESSAGES = board_bytes([["first"], ["second", "two"]])
TORN_THIRD = (board_record("[COMMENT][FC10]New Author: ")
              + board_record(" [FC10]Message# [FC11]3  [FC10]Line# [FC11]10[FC15]")
              + board_record("cut off here"))
USERS = user_record("sysop owner", 0, "pw") + user_record("john smith", 40, "secret")


class BoardUpkeep(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-upkeep-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def put(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def upkeep(self, switch):
        done = subprocess.run([BIN, switch, "wallscrib.cfg"], cwd=self.folder, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=30)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def node_at_menu(self):
        """The sysop's local node, logged in and waiting at the main menu."""
        door = Door(["/local", "wallscrib.cfg"], LOCAL, com_port=False, folder=self.folder)
        self.addCleanup(door.close)
        sysop = Caller(door.console)
        sysop.login_known("sysop owner", "pw")
        sysop.expect(MENU_PROMPT)
        return door, sysop

    def node_socket(self):
        names = [n for n in os.listdir(self.folder) if re.match(r"wallscrib-\w+\.sock$", n)]
        self.assertEqual(len(names), 1, names)
        return names[0]

    def leave_stale_socket(self, name):
        """The socket of a node that was killed: bound, then closed without removing it."""
        left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        left.bind(os.path.join(self.folder, name))
        left.listen(1)
        left.close()

    def finish(self, door, sysop, new_message_line):
        """The node saves a message after the repair: the next number, on the next line."""
        sysop.menu_again("w")
        sysop.answer(b" 1) ", "after the repair\r")
        sysop.answer(b" 2) ", "/s\r")
        sysop.finish_save()
        messages = check_board(self, self.read("wscrib.brd"))
        self.assertEqual([number for number, _ in messages], [1, 2, 3])
        self.assertEqual(messages[2][1], ["after the repair"])
        self.assertIn(b"Line# [FC11]%d[FC15]" % new_message_line, self.read("wscrib.brd"))
        sysop.leave()
        self.assertEqual(door.wait_exit(), 0)

    def test_a_sound_folder_is_left_byte_for_byte_while_a_node_runs(self):
        self.put("wscrib.brd", TWO_MESSAGES)
        self.put("wscrib.dat", user_record("sysop owner", 9, "pw"))
        self.put("wscsave.txt", b"an old board\r\n\r\n\r\n")
        door, sysop = self.node_at_menu()
        files = ("wscrib.brd", "wscrib.dat", "wscsave.txt")
        before = {name: (self.read(name), os.stat(os.path.join(self.folder, name)).st_mtime_ns)
                  for name in files}
        names = sorted(os.listdir(self.folder))

        self.assertEqual(self.upkeep("/verify"),
                         (0, "wscrib.brd: 9 records, 2 whole messages\nwscrib.dat: 1 caller\n"
                             "Sound: nothing to mend.\n", ""))
        self.assertEqual(self.upkeep("/repair"), (0, "Sound: nothing to mend.\n", ""))

        for name in files:
            after = (self.read(name), os.stat(os.path.join(self.folder, name)).st_mtime_ns)
            self.assertEqual(after, before[name], name)
        self.assertEqual(sorted(os.listdir(self.folder)), names)
        sysop.leave()
        self.assertEqual(door.wait_exit(), 0)

    def test_a_torn_board_and_a_bad_callers_file_are_mended_while_a_node_runs(self):
        self.put("wscrib.brd", TWO_MESSAGES + TORN_THIRD)
        self.put("wscrib.dat", USERS)
        door, sysop = self.node_at_menu()
        own_socket = self.node_socket()
        # Left by another node killed since this one started (a node's start sweeps them).
        self.put("LEFTBYAA.tmp", b"a node killed in its editor")
        self.leave_stale_socket("wallscrib-node7.sock")
        board = self.read("wscrib.brd")

        code, out, err = self.upkeep("/verify")
        self.assertEqual((code, err), (1, ""))
        self.assertEqual(out,
                         "wscrib.brd: 12 records, 2 whole messages\n"
                         "wscrib.dat: 2 callers\n"
                         "wscrib.brd: records 10-12: message 3 is not closed by its separator"
                         " (a torn tail)\n"
                         "wscrib.dat: record 2 (JOHN SMITH): last_read 40 is beyond the board's"
                         " 9 records\n"
                         "LEFTBYAA.tmp: a work file no node holds\n"
                         "wallscrib-node7.sock: a node socket nobody answers on\n"
                         "4 problems; wallscrib /repair CONFIG mends them.\n")
        self.assertEqual(self.read("wscrib.brd"), board)
        self.assertTrue(os.path.exists(os.path.join(self.folder, "LEFTBYAA.tmp")))

        code, out, err = self.upkeep("/repair")
        self.assertEqual((code, err), (0, ""), out)
        self.assertRegex(out,
                         r"^wscrib\.brd: kept a copy as (wscrib\.brd\.bak-\d{8}-\d{6})\n"
                         r"wscrib\.brd: records 10-12: message 3 is not closed by its separator:"
                         r" cut off\n"
                         r"wscrib\.dat: kept a copy as (wscrib\.dat\.bak-\d{8}-\d{6})\n"
                         r"wscrib\.dat: record 2 \(JOHN SMITH\): last_read 40 set back to 0\n"
                         r"LEFTBYAA\.tmp: removed, a work file no node holds\n"
                         r"wallscrib-node7\.sock: removed, a node socket nobody answers on\n"
                         r"Mended\.\n$")
        self.assertNotIn("SECRET", out)
        board_copy, users_copy = re.findall(r"kept a copy as (\S+)", out)
        self.assertEqual(self.read(board_copy), board)
        self.assertEqual(self.read(users_copy), USERS)
        self.assertEqual(self.read("wscrib.brd"), TWO_MESSAGES)
        self.assertEqual(self.read("wscrib.dat"), user_record("sysop owner", 0, "pw")
                         + user_record("john smith", 0, "secret"))
        left = [n for n in os.listdir(self.folder) if n.endswith((".tmp", ".sock"))]
        self.assertEqual(left, [own_socket])

        code, out, _ = self.upkeep("/verify")
        self.assertEqual(code, 0, out)
        self.assertTrue(out.endswith("Sound: nothing to mend.\n"), out)
        self.finish(door, sysop, 10)

    def test_a_misaligned_board_is_padded_back_to_its_last_message_while_a_node_runs(self):
        # The last 30 bytes of the separator of message 2, NULs all, never reached the disk.
        self.put("wscrib.brd", TWO_MESSAGES[:-30])
        self.put("wscrib.dat", user_record("sysop owner", 0, "pw"))
        door, sysop = self.node_at_menu()

        code, out, _ = self.upkeep("/verify")
        self.assertEqual(code, 1)
        self.assertIn("wscrib.brd: 690 bytes is not a whole number of 80-byte records: record 9"
                      " holds 50 bytes\n1 problem;", out)
        code, out, _ = self.upkeep("/repair")
        self.assertEqual(code, 0, out)
        self.assertIn("wscrib.brd: record 9 padded with 30 NUL bytes to a whole record\n", out)
        self.assertEqual(self.read("wscrib.brd"), TWO_MESSAGES)
        self.assertEqual(self.upkeep("/verify")[0], 0)
        self.finish(door, sysop, 10)

    def test_without_the_configuration_file_it_is_a_usage_error(self):
        for switches in (["/verify"], ["/repair"], ["/verify", "/repair", "wallscrib.cfg"]):
            with self.subTest(switches=switches):
                done = subprocess.run([BIN] + switches, cwd=self.folder, capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                self.assertIn(b"takes the configuration file alone", done.stderr)


if __name__ == "__main__":
    unittest.main()
