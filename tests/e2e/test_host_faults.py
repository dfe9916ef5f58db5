"""What a BBS host can get wrong when it starts the door: a DOOR32.SYS with a line missing, a
socket handle that is not open or is a plain file, a connect-back port that nobody listens on.
Each time the door says why on standard error, ends with exit code 1 and leaves every file in
its folder as it was (it creates none)."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from harness import BIN, config, free_port  # noqa: E402
from bbs_host import door32_text  # noqa: E402

TIMEOUT = 30


def door32(handle, lines=11):
    text = door32_text(2, handle, "John Smith", "", 10, 30, 1, 1)
    return "".join(text.splitlines(keepends=True)[:lines])


def folder_state(folder):
    state = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            state[name] = f.read()
    return state


class HostFaults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-host-faults-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        for name in ("wscintro.ani", "wscrib.brd"):
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(b"[FC15]already here\r\n" if name.endswith("ani") else b"")
        self.write("wallscrib.cfg", config("DORINFO: DOOR32.SYS"))

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w", newline="") as f:
            f.write(text)

    def run_door(self, args, pass_fds=()):
        """Runs the door to its end in the folder; its exit code and standard error."""
        before = folder_state(self.folder)
        result = subprocess.run([BIN] + args, cwd=self.folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                pass_fds=pass_fds, timeout=TIMEOUT)
        self.assertEqual(folder_state(self.folder), before, "the door changed its folder")
        return result.returncode, result.stderr.decode("latin-1")

    def caller_socket(self):
        """The door's end of a connected pair, as a BBS hands over a caller's socket."""
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        return theirs

    def assert_refused(self, code, said, *words):
        self.assertEqual(code, 1, said)
        for word in words:
            self.assertIn(word.lower(), said.lower())

    def test_a_door32_sys_of_ten_lines(self):
        line = self.caller_socket()
        self.write("DOOR32.SYS", door32(line.fileno(), lines=10))
        code, said = self.run_door(["wallscrib.cfg"], pass_fds=(line.fileno(),))
        self.assert_refused(code, said, "DOOR32.SYS")

    def test_a_handle_that_is_not_open(self):
        # A descriptor number well above anything a fresh process has open.
        self.write("DOOR32.SYS", door32(57))
        code, said = self.run_door(["wallscrib.cfg"])
        self.assert_refused(code, said, "57")

    def test_a_handle_that_is_a_regular_file(self):
        with open(os.path.join(self.folder, "wscrib.brd"), "rb") as plain:
            handle = plain.fileno()
            self.write("DOOR32.SYS", door32(handle))
            code, said = self.run_door(["wallscrib.cfg"], pass_fds=(handle,))
        self.assert_refused(code, said, str(handle))

    def test_a_connect_back_port_nobody_listens_on(self):
        port = free_port()
        self.write("DOOR32.SYS", door32(0))
        code, said = self.run_door(["/connect:%d" % port, "wallscrib.cfg"])
        self.assert_refused(code, said, str(port))


if __name__ == "__main__":
    unittest.main()
