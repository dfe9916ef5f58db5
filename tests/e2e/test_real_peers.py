"""The door with callers and modems that are real software: telnet through ser2net, minicom in
tmux, and a telnet caller handed over by the modem simulator in wait-for-callers mode.

Every listening port is chosen by the kernel when the peer binds it and read back from /proc,
so tests running side by side never fight over a port. A hang-up does not travel through
socat's pair of pseudo-terminals, so the ser2net and minicom callers leave with E; the modem
simulator drops the door's carrier itself when its caller hangs up."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (Caller, Door, MENU_PROMPT, SOURCE, config, dropfile, wait_until,  # noqa: E402
                     render, socat_pair, spawn_in_pty, wait_for_path)

# The BBS's caller comes at security level 10, the sysop's level here, and sees the sysop's menu.
BBS = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "SYSOPSECURITY: 10")
MINUTES = 30
TIMEOUT = 60


# What the caller's 80 x 25 screen shows, the code page 437 frames drawn as a caller's terminal
# draws them; rows without their trailing blanks.
def framed(content):
    return " " * 26 + "\u2551" + content + "\u2551"


def menu_item(key, text):
    return framed(" <" + key + text)


TOP_EDGE = " " * 26 + "\u2554" + "\u2550" * 24 + "\u2557"
BOTTOM_EDGE = " " * 26 + "\u255a" + "\u2550" * 24 + "\u255d"
BLANK_ROW = framed(" " * 24)

TITLE_SCREEN = ["", TOP_EDGE, framed("       Wallscrib!       "),
                framed("        ver. 1.0        "), BLANK_ROW, BLANK_ROW, BOTTOM_EDGE]

# The sysop's menu: the first caller of an empty setup of the door's own, or a caller at the
# sysop's level.
MENU_SCREEN = [
    " " * 26 + "       Wallscrib!", TOP_EDGE, framed("       Main Menu        "), BLANK_ROW,
    menu_item("I", "> Instructions       "), BLANK_ROW,
    menu_item("R", "> Read all messages  "), menu_item("N", "> New messages       "),
    menu_item("G", "> Go to line #...    "), menu_item("S", "> Search for message "), BLANK_ROW,
    menu_item("W", "> Write to the board "), BLANK_ROW,
    menu_item("E", "> Exit Wallscrib!    "), BLANK_ROW, framed("     SysOp Options      "),
    menu_item("M", ">essage Edit         "), menu_item("C", ">opy message to file "),
    BOTTOM_EDGE, " " * 27 + "You have %d minutes left" % MINUTES,
    " " * 31 + "Enter a command -"]

# One message on the board, read with R: the header line shows empty, the comment after the
# separator is hidden.
BOARD = ["[COMMENT][FC10]New Author: ",
         " [FC10]Message# [FC11]1  [FC10]Line# [FC11]1[FC15]",
         "Greetings from [FC14]minicom[FC15] land",
         "[FC09]-------------------------[COMMENT]1"]
MESSAGE_SCREEN = ["", " Message# 1  Line# 1", "Greetings from minicom land",
                  "-------------------------", "End of file.  Write to the board? (y/N) -"]


def whole_screen(rows):
    return [row.rstrip() for row in rows] + [""] * (25 - len(rows))


def process_tree(pid):
    pids = [pid]
    for parent in pids:
        try:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as f:
                pids += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return pids


def open_files(pid):
    names = []
    for parent in process_tree(pid):
        folder = "/proc/%d/fd" % parent
        try:
            fds = os.listdir(folder)
        except OSError:
            continue
        for fd in fds:
            try:
                names.append(os.readlink(os.path.join(folder, fd)))
            except OSError:
                pass
    return names


def wait_opened(pid, path):
    """Waits until process `pid` or one of its children has `path` (a link) open."""
    target = os.path.realpath(path)
    wait_until(lambda: target in open_files(pid), "%s never opened %s" % (pid, target))


def listening_port(pid):
    """The loopback TCP port that process `pid` listens on, once it does."""
    def port():
        sockets = {name[len("socket:["):-1] for name in open_files(pid)
                   if name.startswith("socket:[")}
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in sockets:
                    return int(fields[1].split(":")[1], 16)
        return None
    return wait_until(port, "process %d never listened" % pid)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Tmux:
    """A private tmux server running one program in an 80 x 26 pane. The program's bytes reach
    the pane as Latin-1, one character per byte, and `rows` reads them back as code page 437:
    minicom's own conversion loses bytes in runs of frame characters."""

    def __init__(self, folder, command):
        self.socket = os.path.join(folder, "tmux.socket")
        self.env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=folder)
        self.run("new-session", "-d", "-x", "80", "-y", "26", command)
        self.pid = int(self.run("display-message", "-p", "#{pane_pid}").strip())

    def run(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket, "-f", "/dev/null"] + list(args),
                              check=True, capture_output=True, text=True, env=self.env).stdout

    def rows(self):
        rows = self.run("capture-pane", "-p").split("\n")[:25]
        return [row.encode("latin-1", "replace").decode("cp437") for row in rows]

    def wait_until(self, shown, expected, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            rows = whole_screen(self.rows())
            if shown(rows):
                return
            if time.monotonic() > deadline:
                raise AssertionError("minicom's screen:\n%s\nexpected:\n%s"
                                     % ("\n".join(rows), expected))
            time.sleep(0.02)

    def wait_screen(self, expected):
        expected = whole_screen(expected)
        self.wait_until(lambda rows: rows == expected, "\n".join(expected))

    def wait_row(self, row):
        self.wait_until(lambda rows: row in rows, "a row %r" % row)

    def type(self, *keys):
        self.run("send-keys", *keys)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       env=self.env)


class RealPeers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-peers-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def started(self, process):
        self.addCleanup(stop, process)
        return process

    def door(self, args, cfg, **options):
        door = Door(args, cfg, com_port=False, folder=self.folder, **options)
        self.addCleanup(door.close)
        return door

    def telnet(self, port):
        telnet, screen = spawn_in_pty(["telnet", "-8", "-E", "127.0.0.1", str(port)])
        self.started(telnet)
        self.addCleanup(screen.close)
        screen.read_until(b"Connected to", timeout=TIMEOUT)
        return telnet, Caller(screen)

    def test_telnet_caller_through_ser2net(self):
        serial = os.path.join(self.folder, "ser")
        self.started(socat_pair(os.path.join(self.folder, "COM1"), serial))
        with open(os.path.join(self.folder, "ser2net.yaml"), "w") as f:
            f.write("connection: &door\n"
                    "  accepter: telnet(rfc2217),tcp,127.0.0.1,0\n"
                    "  connector: serialdev,%s,2400n81,local\n"
                    "  options:\n    kickolduser: true\n" % serial)
        ser2net = self.started(subprocess.Popen(
            ["ser2net", "-n", "-u", "-c", os.path.join(self.folder, "ser2net.yaml")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # The caller dials in first; the BBS then hands the line to the door.
        _, caller = self.telnet(listening_port(ser2net.pid))
        wait_opened(ser2net.pid, serial)
        door = self.door(["wallscrib.cfg"], BBS, dropfile=dropfile(minutes=MINUTES))
        # The title box arrives whole, its frame in code page 437 as the door sent it.
        bottom = b" " * 26 + b"\xc8" + b"\xcd" * 24 + b"\xbc\r\n"
        caller.expect(bottom, timeout=TIMEOUT)
        self.assertEqual(render(caller.pipe.since(0)[:caller.mark]), whole_screen(TITLE_SCREEN))
        caller.answer("> to continue - ", "\r", timeout=TIMEOUT)
        caller.expect(MENU_PROMPT, timeout=TIMEOUT)
        self.assertEqual(render(caller.pipe.since(0)), whole_screen(MENU_SCREEN))
        caller.send("e\r")
        caller.expect(b"Exiting.... Please wait. ", timeout=TIMEOUT)
        self.assertEqual(door.wait_exit(TIMEOUT), 0)

    def test_minicom_in_tmux_shows_the_boxes_and_a_message(self):
        with open(os.path.join(self.folder, "wscrib.brd"), "wb") as f:
            for text in BOARD:
                f.write(text.encode().ljust(80, b"\0"))
        modem = os.path.join(self.folder, "modem")
        self.started(socat_pair(os.path.join(self.folder, "COM1"), modem))
        # minicom draws its status bar on the row below the caller's 25.
        tmux = Tmux(self.folder, "luit -encoding ISO8859-1 -- env LANG=C LC_ALL=C "
                    "minicom -D %s -b 2400 -o -c on -8" % modem)
        self.addCleanup(tmux.close)
        wait_opened(tmux.pid, modem)
        door = self.door(["wallscrib.cfg"], BBS, dropfile=dropfile(minutes=MINUTES))
        # The title box stays up for two seconds before the login clears it.
        tmux.wait_screen(TITLE_SCREEN)
        tmux.wait_row("Press <ENTER> to continue -")  # the introduction's pause
        tmux.type("Enter")
        tmux.wait_screen(MENU_SCREEN)
        tmux.type("r", "Enter")
        tmux.wait_screen(MESSAGE_SCREEN)
        tmux.type("n", "Enter")
        tmux.wait_screen(MENU_SCREEN)
        tmux.type("e", "Enter")
        self.assertEqual(door.wait_exit(TIMEOUT), 0)

    def modem(self):
        """The modem simulator on COM1 and the loopback port it takes calls on."""
        modem = self.started(subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tools", "hayes_modem.py"), "--link",
             os.path.join(self.folder, "COM1"), "--listen", "0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for_path(os.path.join(self.folder, "COM1"), timeout=TIMEOUT)
        return modem, listening_port(modem.pid)

    def answered_caller(self, port, name):
        """A door waiting for callers, and a telnet caller whom the modem put through and who
        has logged in as a new user and reached the menu."""
        door = self.door(["/wfc", "wallscrib.cfg"],
                         config("PORT: 1", "BAUD: 2400", "INITSTRING: ATZ", "ANSWERSTRING: ATA"))
        door.wait_screen("Ok", timeout=TIMEOUT)
        telnet, caller = self.telnet(port)
        door.wait_screen("Connecting caller....", timeout=TIMEOUT)
        caller.answer(b"\x1b[6n", b"\x1b[1;1R", timeout=TIMEOUT)
        caller.login_new(name, "pw")
        caller.expect(MENU_PROMPT, timeout=TIMEOUT)
        return door, telnet, caller

    def leave(self, door, caller):
        caller.send("e\r")
        caller.expect(b"Exiting.... Please wait. ", timeout=TIMEOUT)
        self.assertEqual(door.wait_exit(TIMEOUT), 0)

    def test_wait_for_callers_hands_over_a_telnet_caller(self):
        modem, port = self.modem()
        door, _, caller = self.answered_caller(port, "first caller")
        self.leave(door, caller)
        # The door let go of the line, so the modem hung up the call; the next gets through.
        caller.expect(b"Connection closed by foreign host.", timeout=TIMEOUT)
        door, _, caller = self.answered_caller(port, "second caller")
        self.leave(door, caller)
        self.assertIsNone(modem.poll())

    def test_a_telnet_caller_who_hangs_up_drops_the_doors_carrier(self):
        modem, port = self.modem()
        door, telnet, _ = self.answered_caller(port, "first caller")
        telnet.terminate()
        self.assertEqual(door.wait_exit(TIMEOUT), 1)
        door.wait_screen("Carrier loss....", timeout=TIMEOUT)
        # The modem linked a fresh port for the next door, and the next caller gets through.
        door, _, caller = self.answered_caller(port, "second caller")
        self.leave(door, caller)
        self.assertIsNone(modem.poll())


if __name__ == "__main__":
    unittest.main()
