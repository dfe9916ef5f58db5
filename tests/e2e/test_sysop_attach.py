"""The sysop attaches to a node that has no console of its own: a BBS-mode node with a caller on
COM1 and no terminal, and a node whose caller is on its standard input and output (/stdio). The
attach runs in tmux, a real terminal emulator."""

import os
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(__file__))
from harness import (ASSETS, BIN, MENU_PROMPT, PAGE_PROMPT, Caller, Door, TelnetPipe, config,  # noqa: E402
                     dropfile)

# The caller comes at security level 10, the sysop's level here, and sees the sysop's menu.
CONFIG = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "SYSOPSECURITY: 10")
SOCKET = "wallscrib-node1.sock"
NOTE = "Attached to node 1. Press CTRL-\\ to detach."


def status_line(minutes, speed="2400N81", marks="* * * * "):
    """Row 25 of a remote caller's session, as the door composes it, without its last blank."""
    return (" %-30s %-10s   TL: %-4s%-19s%s" % ("JOHN SMITH", speed, minutes, " <ALT><H>elp",
                                                   marks)).rstrip()


class Tmux:
    """A tmux server of its own with one window of 80 by `height` (26 unless told) running
    `command` in `folder`; the pane stays when the command ends, so what it printed last, and its
    exit code, can be read."""

    def __init__(self, folder, command, height=26):
        self.height = height
        self.config = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
        # The terminal type is screen: curses keeps a few bytes it never frees for the
        # extended capabilities of tmux-256color, which the leak checker of the sanitizer
        # build would count against the attach.
        self.config.write("set -g remain-on-exit on\nset -g status off\n"
                          "set -g default-terminal screen\n")
        self.config.close()
        self.name = "wallscrib-attach-%d-%d" % (os.getpid(), id(self))
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        line = " ".join(shlex.quote(word) for word in command) + '; echo "exit code $?"'
        self._tmux("new-session", "-d", "-x", "80", "-y", str(height), "-c", folder, line, env=env)

    def _tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-L", self.name, "-f", self.config.name] + list(args),
                              check=True, capture_output=True, env=env).stdout

    def rows(self):
        return self._tmux("capture-pane", "-p").decode("utf-8").split("\n")[:self.height]

    def resize(self, height):
        self.height = height
        self._tmux("resize-window", "-x", "80", "-y", str(height))

    def wait_for(self, found, what, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if found(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("tmux: %s not shown; screen:\n%s" % (what, "\n".join(rows)))
            time.sleep(0.05)

    def wait_text(self, text, timeout=20):
        return self.wait_for(lambda rows: any(text in row for row in rows), repr(text), timeout)

    def keys(self, *keys):
        self._tmux("send-keys", *keys)

    def wait_exit_code(self):
        """The attach's exit code, once it has ended."""
        rows = self.wait_for(lambda rows: any(row.startswith("exit code ") for row in rows),
                             "the end of the attach")
        return int([row for row in rows if row.startswith("exit code ")][0].split()[2])

    def close(self):
        subprocess.run(["tmux", "-L", self.name, "kill-server"], capture_output=True)
        os.unlink(self.config.name)


def run_wallscrib(folder, *args):
    """The program run to its end with no terminal; (exit code, standard output, error)."""
    done = subprocess.run([BIN] + list(args), cwd=folder, capture_output=True, timeout=30,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def listed(folder):
    """The rows of the node list below its heading, split at blanks."""
    code, out, _ = run_wallscrib(folder, "/nodes")
    assert code == 0, out
    return [line for line in out.splitlines()[1:] if line.strip()]


def wait_listed(folder, text, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        rows = listed(folder)
        if any(text in row for row in rows):
            return rows
        if time.monotonic() > deadline:
            raise AssertionError("node list: %r not shown; list:\n%s" % (text, "\n".join(rows)))
        time.sleep(0.1)


def wait_for_file(path, timeout=20):
    deadline = time.monotonic() + timeout
    while not os.path.lexists(path):
        if time.monotonic() > deadline:
            raise AssertionError("%s never appeared" % path)
        time.sleep(0.05)


def callers_screen(line_bytes):
    """What the caller's own terminal shows, 24 rows (the console keeps row 25 for its status
    line), code page 437 as Unicode like the sysop's UTF-8 terminal."""
    screen = pyte.Screen(80, 24)
    # The clear takes the cursor home, as on the PC's ANSI driver and BBS terminals.
    pyte.Stream(screen).feed(line_bytes.replace(b"\x1b[2J", b"\x1b[2J\x1b[H").decode("cp437"))
    return [row.rstrip() for row in screen.display]


class SysopAttach(unittest.TestCase):
    def start_node(self, folder=None, minutes=30):
        door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(minutes=minutes), headless=True,
                    folder=folder)
        self.addCleanup(door.close)
        return door

    def attach(self, folder, node="1", height=26):
        tmux = Tmux(folder, [BIN, "/attach:" + node], height)
        self.addCleanup(tmux.close)
        return tmux

    def test_the_sysop_sees_the_caller_chats_adds_time_and_detaches_while_the_session_goes_on(self):
        door = self.start_node()
        self.sysop_session(door, door.line, "2400N81")

    def test_a_node_with_its_caller_on_standard_io_is_seen_and_served_the_same(self):
        door = Door(["/stdio", "wallscrib.cfg"], CONFIG, dropfile=dropfile(minutes=30),
                    com_port=False)
        self.addCleanup(door.close)
        self.sysop_session(door, door.console, "2400N81")

    def sysop_session(self, door, line, speed):
        """The caller reaches the menu on `line`; a sysop attaches, a second one comes and goes,
        the first chats, adds ten minutes and detaches; the caller then leaves as usual."""
        caller = Caller(line)
        caller.pass_intro()
        caller.expect(MENU_PROMPT)
        socket = door.path(SOCKET)
        wait_for_file(socket)
        info = os.lstat(socket)
        self.assertTrue(stat.S_ISSOCK(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        rows = wait_listed(door.folder, "at the main menu")
        # Node, caller, minutes, sysops attached, doing; a node by number needs no socket's name.
        self.assertEqual(rows[0].split()[:5], ["1", "JOHN", "SMITH", "30", "0"])
        self.assertEqual(len(rows), 1)

        tmux = self.attach(door.folder)
        shown = tmux.wait_for(lambda rows: rows[24] == status_line(30, speed),
                              "the caller's status line")
        self.assertEqual(shown[25].rstrip(), NOTE)
        # Above the status line the sysop sees what the caller sees.
        menu = callers_screen(line.since(0))
        shown = tmux.wait_for(lambda rows: [row.rstrip() for row in rows[:24]] == menu,
                              "the caller's screen:\n" + "\n".join(menu))
        self.assertIn("Enter a command -", shown[20])
        self.assertEqual(listed(door.folder)[0].split()[4], "1")

        # A second sysop attached at the same time is served too, and leaves on its own.
        second = self.attach(door.folder)
        second.wait_for(lambda rows: rows[24] == status_line(30, speed), "the second view")
        self.assertEqual(listed(door.folder)[0].split()[4], "2")
        second.keys("C-\\")
        self.assertEqual(second.wait_exit_code(), 0)
        self.assertEqual(listed(door.folder)[0].split()[4], "1")

        # ALT-C: the chat begins on both screens.
        mark = line.mark()
        tmux.keys("M-c")
        line.read_until(b"The Sysop Requests A Chat With You.", after=mark)
        tmux.wait_text("(press <ALT><C> again to end chat mode)")
        wait_listed(door.folder, "chatting with the sysop")
        tmux.keys("-l", "hello caller")
        tmux.keys("Enter")
        line.read_until(b"hello caller", after=mark)
        line.send(b"hi sysop\r")
        tmux.wait_text("hi sysop")

        # ALT-I: ten more minutes, on the status line at once and in the list.
        tmux.keys("M-i")
        tmux.wait_for(lambda rows: rows[24] == status_line(40, speed), "40 minutes left")
        self.assertEqual(wait_listed(door.folder, " 40 ")[0].split()[3], "40")

        tmux.keys("M-c")
        line.read_until(b"Chat Mode Ended.", after=mark)

        # The detach key leaves the caller's session as it was.
        tmux.keys("C-\\")
        tmux.wait_text("Detached from node 1; the caller's session goes on.")
        self.assertEqual(tmux.wait_exit_code(), 0)
        self.assertIsNone(door.process.poll())
        self.assertEqual(listed(door.folder)[0].split()[4], "0")

        # The caller answers the menu the chat interrupted and leaves as usual.
        line.send(b"e\r")
        line.read_until(b"Exiting.... Please wait. ", after=mark)
        self.assertEqual(door.wait_exit(), 0)
        self.assertFalse(os.path.lexists(socket))

    def test_on_80x24_the_status_line_and_the_detach_key_stay_in_sight(self):
        door = self.start_node()
        line = door.line
        caller = Caller(line)
        caller.pass_intro()
        caller.expect(MENU_PROMPT)
        wait_for_file(door.path(SOCKET))
        tmux = self.attach(door.folder, height=24)
        # The status line on the last row, the detach key above it, the menu above them whole.
        menu = callers_screen(line.since(0))
        shown = tmux.wait_for(lambda rows: rows[23] == status_line(30), "the status line")
        self.assertEqual(shown[22].rstrip(), NOTE)
        tmux.wait_for(lambda rows: [row.rstrip() for row in rows[:22]] == menu[:22],
                      "the menu:\n" + "\n".join(menu))

        # A page that ends on the caller's last row: the rows shown follow the cursor down.
        mark = line.mark()
        line.send(b"i\r")
        line.read_until(PAGE_PROMPT, after=mark)
        page = callers_screen(line.since(0))
        self.assertIn(PAGE_PROMPT.decode().rstrip(), page[23])
        tmux.wait_for(lambda rows: [row.rstrip() for row in rows[:22]] == page[2:24],
                      "the page's last 22 rows:\n" + "\n".join(page[2:24]))
        self.assertEqual(tmux.rows()[23], status_line(30))

        # Too small a window says what it needs; made larger again, the node's console is back.
        tmux.resize(20)
        tmux.wait_text("The console needs a terminal of 80x24 or more; this one is 80x20.")
        self.assertEqual(tmux.rows()[1].rstrip(), NOTE)
        tmux.resize(24)
        tmux.wait_for(lambda rows: rows[23] == status_line(30) and rows[22].rstrip() == NOTE,
                      "the status line again")
        tmux.keys("C-\\")
        self.assertEqual(tmux.wait_exit_code(), 0)
        self.assertIsNone(door.process.poll())

    def test_the_local_console_on_80x24_keeps_the_status_line_on_its_last_row(self):
        door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(minutes=30), console_rows=24)
        self.addCleanup(door.close)
        caller = Caller(door.line)
        caller.pass_intro()
        caller.expect(MENU_PROMPT)
        door.wait_screen("Enter a command -")
        deadline = time.monotonic() + 20
        while door.screen_lines()[23].rstrip() != status_line(30):
            if time.monotonic() > deadline:
                self.fail("no status line on row 24:\n" + "\n".join(door.screen_lines()))
            time.sleep(0.05)
        self.assertEqual([row.rstrip() for row in door.screen_lines()[:21]],
                         callers_screen(door.line.since(0))[:21])

    def test_an_attached_sysop_is_told_when_the_node_ends(self):
        door = self.start_node()
        caller = Caller(door.line)
        caller.pass_intro()
        caller.expect(MENU_PROMPT)
        wait_for_file(door.path(SOCKET))
        tmux = self.attach(door.folder)
        tmux.wait_text("TL: 30")
        # ALT-Q ends the caller's session from the attached terminal.
        tmux.keys("M-q")
        self.assertEqual(door.wait_exit(), 1)
        tmux.wait_text("node 1: The node's session has ended.")
        self.assertEqual(tmux.wait_exit_code(), 0)
        self.assertFalse(os.path.lexists(door.path(SOCKET)))

    def test_a_socket_left_by_a_killed_node_is_taken_over_by_the_next(self):
        first = self.start_node()
        caller = Caller(first.line)
        caller.pass_intro()
        caller.expect(MENU_PROMPT)
        socket = first.path(SOCKET)
        wait_for_file(socket)
        first.kill()
        first.wait_exit()
        # SIGKILL leaves the socket behind, with nobody on it.
        self.assertTrue(os.path.lexists(socket))
        rows = listed(first.folder)
        self.assertEqual(len(rows), 1)
        self.assertIn("not running (left by a node that ended)", rows[0])
        code, _, err = run_wallscrib(first.folder, "/attach:1")
        self.assertEqual(code, 1)
        self.assertIn("is not running: the socket is left from a node that ended.", err)

        second = self.start_node(folder=first.folder)
        Caller(second.line).pass_intro()
        rows = wait_listed(first.folder, "at the main menu")
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0].split()[:3], ["1", "JOHN", "SMITH"])

        # A third node with the same number while the second runs goes by its process id.
        third = self.start_node(folder=first.folder)
        own = "wallscrib-pid%d.sock" % third.process.pid
        wait_for_file(third.path(own))
        rows = listed(first.folder)
        # The one by process id comes with the argument that attaches to it.
        self.assertEqual(len(rows), 3)
        self.assertEqual([rows[0].split()[0], rows[1].split()[0]], ["1", "1"])
        self.assertEqual(rows[2], "     /attach:" + own)

    def test_the_sockets_of_killed_nodes_are_swept_by_the_next_nodes_start(self):
        # Nodes with no number in their drop file's name take the lowest numbers free.
        cfg = config("DORINFO: DORINFO.DEF", "PORT: 1", "BAUD: 2400")
        folder = tempfile.mkdtemp(prefix="wallscrib-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)

        def start(name):
            door = Door(["wallscrib.cfg"], cfg, dropfile=dropfile(), dropfile_name="DORINFO.DEF",
                        headless=True, folder=folder)
            self.addCleanup(door.close)
            wait_for_file(door.path(name))
            return door
        doomed = [start("wallscrib-node1.sock"), start("wallscrib-node2.sock")]
        for door in doomed:
            door.kill()
            door.wait_exit()
        # A link planted at a node socket's name, leading to a socket nobody listens on, is no
        # node's socket.
        planted = socket.socket(socket.AF_UNIX)
        planted.bind(os.path.join(folder, "elsewhere.sock"))
        planted.close()
        os.symlink("elsewhere.sock", os.path.join(folder, "wallscrib-pid1.sock"))
        rows = listed(folder)
        for name in ("wallscrib-node1.sock", "wallscrib-node2.sock"):
            self.assertIn("-    %s: not running (left by a node that ended)" % name, rows)

        # The next node sweeps both and takes number 1 again.
        live = start("wallscrib-node1.sock")
        rows = wait_listed(folder, "JOHN SMITH")
        self.assertFalse(os.path.lexists(os.path.join(folder, "wallscrib-node2.sock")))
        self.assertEqual([row.split()[0] for row in rows if "not running" not in row], ["1"])
        self.assertTrue(os.path.islink(os.path.join(folder, "wallscrib-pid1.sock")))
        self.assertTrue(stat.S_ISSOCK(os.lstat(os.path.join(folder, "elsewhere.sock")).st_mode))
        live.kill(signal.SIGTERM)
        self.assertEqual(live.wait_exit(), 1)
        self.assertFalse(os.path.lexists(os.path.join(folder, "wallscrib-node1.sock")))

    def telnet_caller(self, folder, name):
        """A /telnet node whose caller, `name`, is on the other end of a socket pair and logs
        in as a new caller; the caller is left at the menu."""
        ours, theirs = socket.socketpair()
        process = subprocess.Popen([BIN, "/telnet", "wallscrib.cfg"], cwd=folder, stdin=theirs,
                                   stdout=theirs, stderr=subprocess.DEVNULL,
                                   start_new_session=True,
                                   env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
        theirs.close()
        line = TelnetPipe(ours)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.addCleanup(process.wait)
        self.addCleanup(line.close)
        caller = Caller(line)
        caller.login_new(name, "SECRET")
        caller.expect(MENU_PROMPT)
        return process, line

    def test_telnet_callers_take_the_lowest_free_node_numbers_and_are_attached_by_them(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        for text in ("wscintro.txt", "wscins.txt", "wschelp.txt"):
            shutil.copy(os.path.join(ASSETS, text), folder)
        with open(os.path.join(folder, "wallscrib.cfg"), "w") as f:
            f.write(config("SYSOPSECURITY: 100", "MULTINODE"))
        first, _ = self.telnet_caller(folder, "ANN FIRST")
        self.telnet_caller(folder, "BOB SECOND")
        rows = wait_listed(folder, "BOB SECOND")
        self.assertEqual([row.split()[:3] for row in rows],
                         [["1", "ANN", "FIRST"], ["2", "BOB", "SECOND"]])

        tmux = self.attach(folder, "2")
        tmux.wait_for(lambda rows: rows[24].startswith(" BOB SECOND"), "the second caller")
        self.assertEqual(tmux.rows()[25].rstrip(), "Attached to node 2. Press CTRL-\\ to detach.")
        tmux.keys("C-\\")
        self.assertEqual(tmux.wait_exit_code(), 0)

        # The first caller leaves; the next caller takes number 1 again.
        first.kill()
        first.wait()
        self.telnet_caller(folder, "CY THIRD")
        rows = wait_listed(folder, "CY THIRD")
        self.assertEqual([row.split()[:3] for row in rows],
                         [["1", "CY", "THIRD"], ["2", "BOB", "SECOND"]])

    def test_a_node_ended_by_a_signal_it_handles_removes_its_socket(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                door = self.start_node()
                Caller(door.line).pass_intro()
                wait_for_file(door.path(SOCKET))
                door.kill(sig)
                self.assertEqual(door.wait_exit(), 1)
                self.assertFalse(os.path.lexists(door.path(SOCKET)))

    def test_attaching_to_no_node_says_why(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-e2e-")
        self.addCleanup(os.rmdir, folder)
        code, out, _ = run_wallscrib(folder, "/nodes")
        self.assertEqual((code, out), (0, "No nodes are running in %s.\n" % os.path.realpath(folder)))
        code, _, err = run_wallscrib(folder, "/attach:3")
        self.assertEqual(code, 1)
        self.assertEqual(err, "No node is running there: there is no socket wallscrib-node3.sock "
                              "in %s.\n" % os.path.realpath(folder))


if __name__ == "__main__":
    unittest.main()
