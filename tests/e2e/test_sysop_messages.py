"""What the door tells the sysop before it stops reaches standard error: at once when no
terminal is drawn, repeated after the terminal is given back when it is."""

import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN, Caller, Door, MENU_PROMPT, config, dropfile, set_winsize  # noqa: E402

RESTORED = b"\x1b[?1049l"


class SysopMessages(unittest.TestCase):
    def folder(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-msg-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        return folder

    def test_a_missing_configuration_file_is_reported_on_standard_error_headless(self):
        done = subprocess.run([BIN, "nosuch.cfg"], cwd=self.folder(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, b"wallscrib: Can not open configuration file: nosuch.cfg\n")

    def test_a_port_that_does_not_open_says_which_device_and_why(self):
        cases = [("a dangling link", "/nonexistent/ttyUSB7", "No such file or directory"),
                 ("a plain file", "plain", "not a serial line (not a terminal device)")]
        for what, target, reason in cases:
            with self.subTest(what):
                folder = self.folder()
                with open(os.path.join(folder, "wallscrib.cfg"), "w") as f:
                    f.write(config("DORINFO: DORINFO1.DEF"))
                with open(os.path.join(folder, "DORINFO1.DEF"), "w") as f:
                    f.write(dropfile())
                if target == "plain":
                    target = os.path.join(folder, "plain")
                    open(target, "w").close()
                os.symlink(target, os.path.join(folder, "COM1"))
                done = subprocess.run([BIN, "wallscrib.cfg"], cwd=folder,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(),
                                 "wallscrib: Failure opening comm port!!\n"
                                 "wallscrib: COM1 is ./COM1 -> %s: %s\n" % (target, reason))

    def test_on_the_callers_line_a_startup_failure_is_told_in_one_line_and_goes_to_the_log(self):
        folder = self.folder()
        with open(os.path.join(folder, "wallscrib.cfg"), "w") as f:
            f.write(config("DORINFO: nosuch.def"))
        told = b"\r\nThis door can not start: Can not open DORINFOx.DEF file: nosuch.def\r\n"
        # A drop file that is not there stops /stdio, whose BBS waits with the caller: the caller
        # is told why, and the sysop's own lines go to the system log, not to the caller. /telnet
        # reads no drop file and has no BBS behind it: a configuration file that is not there
        # stops it, and its caller is told nothing.
        for mode, name, expected in (("/stdio", "wallscrib.cfg", told),
                                     ("/telnet", "nosuch.cfg", b"")):
            with self.subTest(mode):
                ours, theirs = socket.socketpair()
                self.addCleanup(ours.close)
                process = subprocess.Popen([BIN, mode, name], cwd=folder, stdin=theirs,
                                           stdout=theirs, stderr=theirs)
                theirs.close()
                ours.settimeout(30)
                received = b""
                while True:
                    data = ours.recv(65536)
                    if not data:
                        break
                    received += data
                self.assertEqual(process.wait(30), 1)
                self.assertEqual(received, expected)

        # The same failure with standard error apart from the caller's line reaches it, and the
        # caller is told on standard output.
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        process = subprocess.Popen([BIN, "/stdio", "wallscrib.cfg"], cwd=folder, stdin=theirs,
                                   stdout=theirs, stderr=subprocess.PIPE)
        theirs.close()
        _, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(err, b"wallscrib: Can not open DORINFOx.DEF file: nosuch.def\n")
        ours.settimeout(30)
        self.assertEqual(ours.recv(65536), told)

    def test_standard_error_apart_from_the_drawn_terminal_gets_the_message(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        set_winsize(slave, 25, 80)
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        process = subprocess.Popen([BIN, "/local", "nosuch.cfg"], cwd=self.folder(), stdin=slave,
                                   stdout=slave, stderr=subprocess.PIPE, env=env)
        os.close(slave)
        _, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(err, b"wallscrib: Can not open configuration file: nosuch.cfg\n")

    def test_carrier_loss_is_repeated_after_the_terminal_is_restored(self):
        door = Door(["wallscrib.cfg"], config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400"),
                    dropfile=dropfile())
        self.addCleanup(door.close)
        caller = Caller(door.line)
        caller.pass_intro()
        caller.expect(MENU_PROMPT)
        door.hang_up()
        self.assertEqual(door.wait_exit(), 1)
        console = door.console.since(0)
        self.assertIn(RESTORED, console)
        after = console[console.rindex(RESTORED):]
        self.assertTrue(after.endswith(b"wallscrib: Carrier loss....\r\n"
                                       b"wallscrib: Ending session...\r\n"), after)


if __name__ == "__main__":
    unittest.main()
