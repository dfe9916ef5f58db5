"""What a BBS host can get wrong when it starts the door: a DOOR32.SYS with a line missing, a
socket handle that is not open or is a plain file, a connect-back port that nobody listens on.
Each time the door says why on standard error, ends with exit code 1 and leaves every file in
its folder as it was (it creates none). A host that hands its caller over on standard I/O or a
connection back waits with the caller: there the caller is told why in one line as well."""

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
from bbs_host import Telnet, door32_text  # noqa: E402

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



class HostRefusals(unittest.TestCase):
    """A door that cannot start under the host of tools/bbs_host.py, with a caller on the line:
    the caller gets one line saying why and the line ends; the host sees exit code 1; the sysop
    has the reason on standard error."""

    HOST = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "bbs_host.py")

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-host-refusal-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def call(self, style, *options):
        """One call through the host; what the caller received (telnet taken out), what the host
        printed after the call and what the door said on standard error."""
        log = open(os.path.join(self.folder, "host.log"), "w+")
        self.addCleanup(log.close)
        host = subprocess.Popen([sys.executable, self.HOST, "--style", style, "--door", BIN,
                                 "--folder", self.folder, "--calls", "1"] + list(options),
                                stdout=subprocess.PIPE, stderr=log, text=True)
        self.addCleanup(lambda: host.poll() is None and host.kill())
        self.addCleanup(host.stdout.close)
        port = int(host.stdout.readline().rsplit(":", 1)[1])
        caller = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.addCleanup(caller.close)
        telnet = Telnet(keys=False)
        received = b""
        while True:
            data = caller.recv(65536)
            if not data:
                break
            data, _ = telnet.receive(data)
            received += data
        self.assertEqual(host.wait(TIMEOUT), 1)
        ended = host.stdout.readline().strip()
        log.seek(0)
        return received, ended, log.read()

    def test_the_caller_is_told_why_and_the_sysop_too(self):
        cases = [
            ("a configuration file that is not there", ["--config", "nosuch.cfg"], None,
             "Can not open configuration file: nosuch.cfg"),
            ("a drop file cut short", [], "DORINFO: DOOR32.SYS\n",
             "Problem reading door32.sys file: the file ends before line 1 (comm type)!!"),
        ]
        for style in ("connect", "stdio"):
            for what, options, config_text, reason in cases:
                with self.subTest(style=style, what=what):
                    path = os.path.join(self.folder, "wallscrib.cfg")
                    if config_text is None:
                        if os.path.exists(path):
                            os.remove(path)
                    else:
                        with open(path, "w") as f:
                            f.write(config_text)
                    # The host writes its DOOR32.SYS elsewhere: the door finds an empty one.
                    open(os.path.join(self.folder, "DOOR32.SYS"), "w").close()
                    options = options + ["--dropfile", "host/DOOR32.SYS", "--no-handle"]
                    received, ended, said = self.call(style, *options)
                    self.assertEqual(received, b"\r\nThis door can not start: %s\r\n"
                                     % reason.encode())
                    self.assertEqual(ended, "call 1 on node 1: door ended with code 1")
                    self.assertIn("wallscrib: %s\n" % reason, said)


if __name__ == "__main__":
    unittest.main()
