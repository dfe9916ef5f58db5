"""The call log of real sessions: a telnet caller on a TCP connection (the door run as inetd runs
it, /telnet with the connection as standard input and output) registers, writes a message and
leaves; another gives a wrong password until the door locks the caller out. The log file the
configuration names ("LOG:") holds one line for each event, with the caller's address, and never
a password."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (ASSETS, BIN, Caller, MENU_PROMPT, TelnetPipe, config,  # noqa: E402
                     user_record)

TIMEOUT = 60
LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ pid=(\d+) (.*)$")
# What syslog() sends to /dev/log: the priority (facility user, 8, plus the level), a time, the
# ident with the process id, and the line.
SYSLOG = re.compile(r"^<(\d+)>\w{3} [ \d]\d \d\d:\d\d:\d\d wallscrib\[(\d+)\]: (.*)$")
# The door under a /dev of its own whose log is `$0`, a datagram socket of the test's: the
# machine's /dev, its devices and terminals bound in one by one, stays as it is.
OWN_DEV_LOG = """set -e
mount --rbind /dev "$1"
mount -t tmpfs tmpfs /dev
for name in null zero full random urandom tty; do
  touch /dev/$name
  mount --bind "$1/$name" /dev/$name
done
mkdir /dev/pts
mount --rbind "$1/pts" /dev/pts
ln -s pts/ptmx /dev/ptmx
touch /dev/log
mount --bind "$0" /dev/log
shift
exec "$@"
"""


class CallLog(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-call-log-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        for name in ("wscintro.txt", "wscintro.ani", "wscins.txt", "wschelp.txt"):
            shutil.copy(os.path.join(ASSETS, name), self.folder)
        with open(os.path.join(self.folder, "wallscrib.cfg"), "w") as f:
            f.write(config("LOG: logs/calls.log", "MULTINODE", "SYSOP: THE SYSOP"))
        os.mkdir(os.path.join(self.folder, "logs"))

    def users(self, *records):
        with open(os.path.join(self.folder, "wscrib.dat"), "wb") as f:
            for name, password in records:
                f.write(user_record(name, 0, password))

    def call(self, system_log=None):
        """A telnet caller on a TCP connection to a door started for it; returns the door's
        process and the caller. With `system_log` (a socket's path) the door runs in a mount
        namespace whose /dev/log is that socket."""
        command = [BIN, "/telnet", "wallscrib.cfg"]
        if system_log:
            devices = os.path.join(self.folder, "host-dev")
            os.mkdir(devices)
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", OWN_DEV_LOG,
                       system_log, devices] + command
        with socket.create_server(("127.0.0.1", 0)) as server:
            client = socket.create_connection(server.getsockname())
            self.addCleanup(client.close)
            accepted, _ = server.accept()
        self.errors = open(os.path.join(self.folder, "stderr"), "w+")
        self.addCleanup(self.errors.close)
        door = subprocess.Popen(command, cwd=self.folder,
                                stdin=accepted, stdout=accepted, stderr=self.errors,
                                start_new_session=True)
        accepted.close()
        self.addCleanup(lambda: door.poll() is None and door.kill())
        pipe = TelnetPipe(client)
        self.addCleanup(pipe.close)
        return door, Caller(pipe)

    def logged(self, door):
        """The log's lines after the time and the process id, which must be the door's."""
        with open(os.path.join(self.folder, "logs", "calls.log")) as f:
            text = f.read()
        lines = []
        for line in text.splitlines():
            match = LINE.match(line)
            self.assertIsNotNone(match, line)
            self.assertEqual(int(match.group(1)), door.pid, line)
            lines.append(match.group(2))
        return text, lines

    def test_a_whole_session_is_logged_event_by_event(self):
        self.users(("THE SYSOP", "SYSPASS"))
        door, caller = self.call()
        caller.login_new("John Doe", "SECRET1")
        caller.write_message(["Hello from the call log"])
        caller.write_message(["And a second one"])
        caller.leave()
        self.assertEqual(door.wait(TIMEOUT), 0)
        text, lines = self.logged(door)
        self.assertEqual(lines, [
            "node=1 event=start mode=telnet from=127.0.0.1 security=255 minutes=45",
            'node=1 event=register caller="JOHN DOE" record=2',
            'node=1 event=login caller="JOHN DOE" record=2 security=255',
            'node=1 event=save caller="JOHN DOE" message=1 lines=1',
            'node=1 event=save caller="JOHN DOE" message=2 lines=1',
            'node=1 event=end caller="JOHN DOE" reason=logoff minutes=1',
        ])
        self.assertNotIn("SECRET1", text.upper())

    def test_a_lockout_names_the_caller_and_the_address(self):
        # A quote in a name cannot end the field it stands in.
        name = 'JANE "JR" ROE'
        self.users(("THE SYSOP", "SYSPASS"), (name, "RIGHT"))
        door, caller = self.call()
        caller.answer("Please enter your name(or <E>xit) - ", name + "\r")
        wrong = ["WRONG%d" % n for n in range(1, 6)]
        for password in wrong:
            caller.answer("Enter your password - ", password + "\r")
        caller.expect("Excessive password attempts!", TIMEOUT)
        self.assertEqual(door.wait(TIMEOUT), 0)
        text, lines = self.logged(door)
        caller_field = 'caller="JANE \\"JR\\" ROE"'
        self.assertEqual(lines, [
            "node=1 event=start mode=telnet from=127.0.0.1 security=255 minutes=45"
        ] + [
            "node=1 event=bad_password %s from=127.0.0.1 attempt=%d" % (caller_field, n)
            for n in range(1, 6)
        ] + [
            "node=1 event=lockout %s from=127.0.0.1 attempts=5" % caller_field,
            "node=1 event=end %s reason=lockout minutes=1" % caller_field,
        ])
        for password in wrong + ["RIGHT"]:
            self.assertNotIn(password, text)

    def test_every_line_goes_to_the_system_log_as_well(self):
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace to give the door a /dev/log of its own")
        path = os.path.join(self.folder, "log.sock")
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.bind(path)
        self.users(("THE SYSOP", "SYSPASS"), ("JANE ROE", "RIGHT"))
        door, caller = self.call(system_log=path)
        caller.answer("Please enter your name(or <E>xit) - ", "Jane Roe\r")
        for attempt in range(5):
            caller.answer("Enter your password - ", "WRONG\r")
        caller.expect("Excessive password attempts!", TIMEOUT)
        self.assertEqual(door.wait(TIMEOUT), 0)
        _, in_file = self.logged(door)
        receiver.settimeout(0)
        sent = []
        while True:
            try:
                datagram = receiver.recv(4096).decode()
            except BlockingIOError:
                break
            match = SYSLOG.match(datagram)
            self.assertIsNotNone(match, datagram)
            self.assertEqual(int(match.group(2)), door.pid, datagram)
            sent.append((int(match.group(1)), match.group(3)))
        # The lockout at the notice level (5), every other event at info (6); the sysop's own
        # message goes to standard error, apart from the caller's line.
        levels = [8 + (5 if "event=lockout" in line else 6) for line in in_file]
        self.assertEqual(sent, list(zip(levels, in_file)))
        self.assertEqual(len(in_file), 8)

    def test_a_log_that_cannot_be_written_is_told_once_and_the_session_goes_on(self):
        os.rmdir(os.path.join(self.folder, "logs"))
        self.users(("THE SYSOP", "SYSPASS"))
        door, caller = self.call()
        caller.login_new("John Doe", "SECRET1")
        caller.write_message(["Saved all the same"])
        caller.leave()
        self.assertEqual(door.wait(TIMEOUT), 0)
        self.errors.seek(0)
        self.assertEqual(self.errors.read(),
                         "wallscrib: Can not write the call log logs/calls.log: No such file or "
                         "directory. The session goes on; its events go to the system log only.\n")


if __name__ == "__main__":
    unittest.main()
