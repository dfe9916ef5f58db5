"""A whole session with real telnet clients through the BBS host of tools/bbs_host.py.

Each test starts the host in one style on a loopback port the kernel picks, and a real telnet
client (the netkit telnet that Debian packages as telnet-ssl, GNU inetutils telnet, PuTTY's
plink) in a pseudo-terminal of ours. The caller logs in (the drop file names the caller),
writes a message, reads it, finds it by a search and leaves. At each step the caller's whole
screen must be what the same session shows a caller on a plain pseudo-terminal line, with no
telnet at all: a negotiation that went wrong shows as stray characters there, on the way out,
or as stray keys echoed back, on the way in. The door's own console, which it keeps but does
not draw, is looked at through a sysop attached to the node: above its status line it must show
what the caller's screen shows. The board and the user file must hold exactly what was typed,
and the door must end with code 0."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(__file__))
from harness import (BIN, Caller, Door, MENU_PROMPT, SAVE_PROMPT, SOURCE,  # noqa: E402
                     WRITE_PROMPT, board_bytes, check_board, config, dropfile, render,
                     spawn_in_pty)

TIMEOUT = 60
HOST = os.path.join(SOURCE, "tools", "bbs_host.py")
# What the caller types, and so what the board keeps: the byte 255 (a no-break space in code
# page 437) goes over telnet as IAC IAC.
LINES = ["Hello from a telnet caller", "IAC is \xff, and \xff\xff is no command"]
PHRASE = "telnet"
# The board has one message already, whose line holds the byte 255 (a no-break space in code
# page 437): on the way out it is sent as IAC IAC.
FIRST_MESSAGE = ["Prices:\xff5\xffto\xff10"]

CLIENTS = {
    "netkit telnet": lambda port: ["telnet-ssl", "-8", "-E", "127.0.0.1", str(port)],
    "inetutils telnet": lambda port: ["inetutils-telnet", "-8", "-E", "127.0.0.1", str(port)],
    "plink": lambda port: ["plink", "-telnet", "-P", str(port), "127.0.0.1"],
}


def session(caller, at_step=None):
    """Plays the whole session; returns the caller's screen at each step, by name. `at_step`,
    when given, is called with each step's name and screen before the caller goes on."""
    screens = []

    def shown(step):
        screens.append((step, render(caller.pipe.since(0)[:caller.mark])))
        if at_step:
            at_step(*screens[-1])

    caller.expect("> to continue - ", TIMEOUT)  # the introduction's pause
    shown("introduction")
    caller.send("\r")
    caller.expect(MENU_PROMPT, TIMEOUT)
    shown("main menu")
    caller.send("w\r")
    for number, text in enumerate(LINES, 1):
        caller.answer(b"%2d) " % number, text + "\r", TIMEOUT)
    caller.answer(b"%2d) " % (len(LINES) + 1), "/s\r", TIMEOUT)
    caller.expect(SAVE_PROMPT, TIMEOUT)
    shown("save question")
    caller.send("y\r")
    caller.expect(MENU_PROMPT, TIMEOUT)
    shown("main menu after saving")
    caller.send("r\r")
    caller.expect(WRITE_PROMPT, TIMEOUT)
    shown("the message read")
    caller.send("n\r")
    caller.answer(MENU_PROMPT, "s\r", TIMEOUT)
    caller.answer(">uit) - ", PHRASE + "\r", TIMEOUT)
    caller.answer(">everse search? - ", "f\r", TIMEOUT)
    caller.expect(">uit - ", TIMEOUT)
    shown("match found")
    caller.send("q\r")
    caller.answer(MENU_PROMPT, "e\r", TIMEOUT)
    caller.expect(b"Exiting.... Please wait. ", TIMEOUT)
    shown("leaving")
    return screens


_reference = None


def reference_screens():
    """The session's screens for a caller on a pseudo-terminal linked as COM1 (no telnet)."""
    global _reference
    if _reference is None:
        folder = tempfile.mkdtemp(prefix="wallscrib-reference-")
        with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
            f.write(board_bytes([FIRST_MESSAGE]))
        door = Door(["wallscrib.cfg"], config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400",
                                              "SYSOPSECURITY: 10"),
                    dropfile=dropfile(first="JOHN", last="SMITH", minutes=30, security=10),
                    folder=folder)
        try:
            _reference = session(Caller(door.line))
            if door.wait_exit(TIMEOUT) != 0:
                raise AssertionError("the reference session did not end with code 0")
        finally:
            door.close()
            shutil.rmtree(folder, ignore_errors=True)
    return _reference


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


class HostSessions(unittest.TestCase):
    """A whole session for each client through the host in `style`; subclasses name it."""

    style = None
    # The host's callers come at security level 10, the sysop's level here: the session shows
    # the sysop's menu, as the reference session does.
    config_text = config("DORINFO: DOOR32.SYS", "SYSOPSECURITY: 10")
    host_options = []

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-host-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        for name in ("wscintro.txt", "wscintro.ani", "wscins.txt", "wschelp.txt"):
            shutil.copy(os.path.join(SOURCE, "assets", name), self.folder)
        with open(os.path.join(self.folder, "wallscrib.cfg"), "w") as f:
            f.write(self.config_text)
        with open(os.path.join(self.folder, "wscrib.brd"), "wb") as f:
            f.write(board_bytes([FIRST_MESSAGE]))
        self.stderr = open(os.path.join(self.folder, "host.log"), "w+")
        self.addCleanup(self.stderr.close)

    def start_host(self, *options):
        host = subprocess.Popen(
            [sys.executable, HOST, "--style", self.style, "--door", BIN, "--folder",
             self.folder, "--calls", "1"] + self.host_options + list(options),
            stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        self.addCleanup(stop, host)
        self.addCleanup(host.stdout.close)
        line = host.stdout.readline()
        self.assertTrue(line.startswith("listening on 127.0.0.1:"), line)
        return host, int(line.rsplit(":", 1)[1])

    def call(self, client, *options):
        host, port = self.start_host(*options)
        process, screen = spawn_in_pty(CLIENTS[client](port))
        self.addCleanup(stop, process)
        self.addCleanup(screen.close)
        return host, Caller(screen)

    def board(self):
        with open(os.path.join(self.folder, "wscrib.brd"), "rb") as f:
            return check_board(self, f.read())

    def users(self):
        with open(os.path.join(self.folder, "wscrib.dat"), "rb") as f:
            data = f.read()
        return [data[i:i + 64].split(b"\0")[0].decode() for i in range(0, len(data) - 76, 77)]

    def console_shows(self, step, expected):
        """Waits until the door's console, seen by a sysop attached to the node, shows above
        its status line what the caller's screen shows at `step`."""
        if self.attached is None:
            sockets = glob.glob(os.path.join(self.folder, "*.sock"))
            self.assertEqual(len(sockets), 1, "the node's socket")
            # 26 rows: the whole console with the detach key below it.
            process, view = spawn_in_pty([BIN, "/attach:" + sockets[0], "wallscrib.cfg"],
                                         rows=26, cwd=self.folder)
            self.addCleanup(stop, process)
            self.addCleanup(view.close)
            self.attached = (pyte.Screen(80, 26), view, [0])
        screen, view, fed = self.attached
        stream = pyte.ByteStream(screen)
        deadline = time.monotonic() + TIMEOUT
        while True:
            data = view.since(fed[0])
            fed[0] += len(data)
            stream.feed(data)
            shown = [row.rstrip() for row in screen.display[:24]]
            if shown == expected[:24]:
                return
            if time.monotonic() > deadline:
                self.assertEqual(shown, expected[:24], "%s with the door's console at %s"
                                 % (self.style, step))
            time.sleep(0.05)

    def whole_session(self, client, *options, name="JOHN SMITH"):
        host, caller = self.call(client, *options)
        self.attached = None

        def door_console(step, screen):
            # From the menu on: the node's socket is there by then.
            if step not in ("introduction", "leaving"):
                self.console_shows(step, screen)
        screens = session(caller, door_console)
        for (step, expected), (_, got) in zip(reference_screens(), screens):
            self.assertEqual(got, expected, "%s with %s: the caller's screen at %s"
                             % (self.style, client, step))
        self.assertEqual(host.wait(TIMEOUT), 0, self.log())
        self.assertEqual(host.stdout.readline().strip(), "call 1 on node 1: door ended with code 0")
        self.assertEqual(self.board(), [(1, FIRST_MESSAGE), (2, LINES)])
        # A caller the host hands over never takes the first record: it is kept for the sysop
        # the drop file names (a DOOR32.SYS file names none).
        kept = "SYSOP PERSON" if "DORINFO1.DEF" in self.config_text else ""
        self.assertEqual(self.users(), [kept, name])
        self.assertEqual([f for f in os.listdir(self.folder) if f.endswith(".tmp")], [])

    def log(self):
        self.stderr.seek(0)
        return "host and door said:\n" + self.stderr.read()


class EveryClient:
    """A whole session for each of the telnet clients: mixed into a HostSessions class, whose
    style names the host's way of handing the caller over. Not a test case itself, so that the
    modules that import it run its tests only in their own classes."""

    def test_netkit_telnet(self):
        self.whole_session("netkit telnet")

    def test_inetutils_telnet(self):
        self.whole_session("inetutils telnet")

    def test_plink(self):
        self.whole_session("plink")
