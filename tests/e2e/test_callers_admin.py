"""The sysop's commands on the callers' file, run beside a node whose caller is online: /users
lists, /deluser: blanks a record where it stands (the node writes its caller's record back at
its own number afterwards), /password: asks twice at a pseudo-terminal without echo; and the
command line's -h and the start without any argument."""

import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (BIN, MENU_PROMPT, Caller, Door, board_bytes, config, dropfile,  # noqa: E402
                     user_record)

CONFIG = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "SYSOP: Ann Sysop")
USERS = [user_record("SYSOP", 0, ""), user_record("MARY", 4, "MARYPW"),
         user_record("JOHN SMITH", 0, "JOHNPW"), user_record("ANN SYSOP", 0, "")]
BLANK = b"\0" * 77


def run(folder, *args):
    done = subprocess.run([BIN] + list(args), cwd=folder, capture_output=True, timeout=30,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def run_at_a_terminal(folder, args, answers):
    """Runs the program with a pseudo-terminal as its standard input and output; each answer is
    typed once the output so far ends with a question ("- "). Returns the exit code, all the
    terminal showed, and whether the terminal's modes were as before at the end."""
    master, slave = pty.openpty()
    modes = termios.tcgetattr(slave)
    process = subprocess.Popen([BIN] + list(args), cwd=folder, stdin=slave, stdout=slave,
                               stderr=slave, start_new_session=True)
    shown = b""
    pending = list(answers)
    deadline = time.monotonic() + 30
    try:
        while process.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    shown += os.read(master, 4096)
                except OSError:
                    break
            elif pending and shown.endswith(b"- "):
                os.write(master, pending.pop(0))
                shown += b"<typed>"
        process.wait(10)
        while select.select([master], [], [], 0.1)[0]:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            shown += data
        same_modes = termios.tcgetattr(slave) == modes
    finally:
        if process.poll() is None:
            process.kill()
        os.close(master)
        os.close(slave)
    return process.returncode, shown.decode("latin-1"), same_modes


class CallersBesideANode(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-callers-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        with open(os.path.join(self.folder, "wscrib.dat"), "wb") as f:
            f.write(b"".join(USERS))
        with open(os.path.join(self.folder, "wscrib.brd"), "wb") as f:
            f.write(board_bytes([["first message"], ["second message"]]))
        # JOHN SMITH is online on node 1, at the main menu.
        self.door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(), headless=True,
                         folder=self.folder)
        self.addCleanup(self.door.close)
        self.caller = Caller(self.door.line)
        self.caller.pass_intro()
        deadline = time.monotonic() + 20
        while "JOHN SMITH" not in run(self.folder, "/nodes")[1]:
            self.assertLess(time.monotonic(), deadline, "node 1 never listed its caller")
            time.sleep(0.1)

    def users(self):
        with open(os.path.join(self.folder, "wscrib.dat"), "rb") as f:
            return f.read()

    def test_the_list_shows_every_caller_and_no_password(self):
        code, out, err = run(self.folder, "/USERS", "wallscrib.cfg")
        self.assertEqual((code, err), (0, ""))
        rows = out.splitlines()
        self.assertEqual(rows[0], "Callers in wscrib.dat: 4 records")
        self.assertEqual(rows[1].split(), ["Record", "Name", "Last", "read", "Sysop", "Password"])
        self.assertEqual(rows[2].split(), ["1", "SYSOP", "0", "yes,", "first", "record", "none"])
        self.assertEqual(rows[3].split(), ["2", "MARY", "4", "no", "set"])
        self.assertEqual(rows[4].split(), ["3", "JOHN", "SMITH", "0", "no", "set"])
        self.assertEqual(rows[5].split(), ["4", "ANN", "SYSOP", "0", "yes,", "SYSOP:", "none"])
        self.assertNotIn("PW", out)
        self.assertTrue(all(len(row) <= 80 for row in rows), out)

    def test_a_removal_keeps_the_numbers_the_running_node_writes_back_at(self):
        before = self.users()
        # The caller online and the sysop's first record stay.
        code, _, err = run(self.folder, "/deluser:john smith", "wallscrib.cfg")
        self.assertEqual(code, 1)
        self.assertIn("JOHN SMITH is online now on node 1", err)
        code, _, err = run(self.folder, "/deluser:SYSOP", "wallscrib.cfg")
        self.assertEqual(code, 1)
        self.assertIn("Record 1 (SYSOP) is the sysop's", err)
        self.assertEqual(self.users(), before)

        code, out, err = run(self.folder, "/deluser:Mary", "wallscrib.cfg")
        self.assertEqual((code, out, err), (0, "Removed MARY (record 2).\n", ""))
        self.assertEqual(self.users(), USERS[0] + BLANK + USERS[2] + USERS[3])

        # The node reads the board and writes its caller's mark back at record 3.
        self.caller.read_board("r")
        self.caller.expect(MENU_PROMPT)
        deadline = time.monotonic() + 20
        while self.users()[2 * 77:3 * 77] == USERS[2]:
            self.assertLess(time.monotonic(), deadline, "the mark never reached the file")
            time.sleep(0.05)
        self.assertEqual(self.users()[:2 * 77], USERS[0] + BLANK)
        self.assertEqual(self.users()[2 * 77:2 * 77 + 64], USERS[2][:64])
        self.assertEqual(self.users()[3 * 77:], USERS[3])
        self.assertIn("(removed)", run(self.folder, "/users", "wallscrib.cfg")[1])

    def test_a_socket_left_by_a_node_that_ended_is_no_node_but_a_silent_one_stops_a_change(self):
        left = socket.socket(socket.AF_UNIX)
        left.bind(os.path.join(self.folder, "wallscrib-node7.sock"))
        left.close()
        silent = socket.socket(socket.AF_UNIX)
        self.addCleanup(silent.close)
        silent.bind(os.path.join(self.folder, "wallscrib-node8.sock"))
        silent.listen(1)
        code, _, err = run(self.folder, "/deluser:MARY", "wallscrib.cfg")
        self.assertEqual(code, 1)
        self.assertIn("Nothing was changed: the node of wallscrib-node8.sock could not be asked "
                      "who is online", err)
        self.assertEqual(self.users(), b"".join(USERS))
        silent.close()
        os.remove(os.path.join(self.folder, "wallscrib-node8.sock"))
        code, out, err = run(self.folder, "/deluser:MARY", "wallscrib.cfg")
        self.assertEqual((code, out, err), (0, "Removed MARY (record 2).\n", ""))

    def test_a_password_is_asked_twice_without_echo(self):
        code, shown, same_modes = run_at_a_terminal(
            self.folder, ["/password:MARY", "wallscrib.cfg"], [b"new pw\n", b"NEW PW\n"])
        self.assertEqual(code, 0, shown)
        self.assertTrue(same_modes)
        self.assertNotIn("new pw", shown.lower())
        self.assertIn("New password for MARY (8 characters maximum; empty clears it) - <typed>",
                      shown)
        self.assertIn("Re-enter the password for verification  - <typed>", shown)
        self.assertIn("Set the password of MARY (record 2).", shown)
        self.assertEqual(self.users()[77:2 * 77], user_record("MARY", 4, "NEW PW"))

        # An empty answer clears it; the sysop's record only by its exact name.
        code, shown, _ = run_at_a_terminal(self.folder, ["/password:mary", "wallscrib.cfg"],
                                           [b"\n", b"\n"])
        self.assertEqual(code, 0, shown)
        self.assertEqual(self.users()[77:2 * 77], user_record("MARY", 4, ""))
        code, shown, _ = run_at_a_terminal(self.folder, ["/password:sysop", "wallscrib.cfg"],
                                           [b"x\n", b"x\n"])
        self.assertEqual(code, 1, shown)
        self.assertIn("give its name exactly as /users shows it, SYSOP,", shown)
        code, shown, _ = run_at_a_terminal(self.folder, ["/password:JOHN SMITH", "wallscrib.cfg"],
                                           [b"x\n", b"x\n"])
        self.assertEqual(code, 1, shown)
        self.assertIn("JOHN SMITH is online now on node 1", shown)
        self.assertEqual(self.users()[:77], USERS[0])
        self.assertEqual(self.users()[2 * 77:], USERS[2] + USERS[3])

        # Not at a terminal, nothing is read.
        code, _, err = run(self.folder, "/password:MARY", "wallscrib.cfg")
        self.assertEqual(code, 1)
        self.assertIn("standard input is none", err)

    def test_a_signal_at_the_question_gives_the_terminal_back(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        modes = termios.tcgetattr(slave)
        process = subprocess.Popen([BIN, "/password:MARY", "wallscrib.cfg"], cwd=self.folder,
                                   stdin=slave, stdout=slave, stderr=slave,
                                   start_new_session=True)
        shown = b""
        while not shown.endswith(b"- "):
            self.assertTrue(select.select([master], [], [], 20)[0], shown)
            shown += os.read(master, 4096)
        self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO)
        process.terminate()
        self.assertEqual(process.wait(10), 1)
        self.assertEqual(termios.tcgetattr(slave), modes)
        self.assertEqual(self.users()[77:2 * 77], USERS[1])


class TheCommandLine(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-args-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_h_is_help(self):
        self.assertEqual(run(self.folder, "-h"), run(self.folder, "--help"))
        self.assertTrue(run(self.folder, "-H")[1].startswith("Usage: wallscrib "))

    def test_no_argument_points_to_help(self):
        # The door says why it stops, as it always did (exit code 1), and then where to look.
        code, out, err = run(self.folder)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "wallscrib: No configuration file specified on the command line!\n"
                              "Usage: wallscrib [SWITCH...] CONFIG\n"
                              "Try 'wallscrib --help' for every mode and switch.\n")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_command_without_its_configuration_file_is_a_usage_error(self):
        for args in (["/users"], ["/deluser:MARY"], ["/password:"]):
            with self.subTest(args=args):
                code, out, err = run(self.folder, *args)
                self.assertEqual((code, out), (2, ""))
                self.assertTrue(err.endswith("\n") and err.count("\n") == 1, err)
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main()
