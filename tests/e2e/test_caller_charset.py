"""The caller's character set on real terminals: tmux in a UTF-8 locale, the same under luit
with a single-byte encoding (KOI8-R, every upper byte a printable cell, so the cells are compared
as bytes), and a caller that never answers; and messages passing between a UTF-8 and a code page
437 caller on two nodes."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (C, CLS, Caller, Door, MENU_PROMPT, WRITE_PROMPT,  # noqa: E402
                     board_bytes, board_messages, config, dropfile)

# The caller comes at security level 10, the sysop's level here, and sees the sysop's menu.
AUTO = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "CHARSET: AUTO",
              "SYSOPSECURITY: 10")
# The same without the key: AUTO is the default.
DEFAULT = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "SYSOPSECURITY: 10")
# A board message with frames, shades and accented letters.
BOARD_BODY = ["[FC11]Caf\x82, na\x8bve, \x9c5 \x84\x94\x81\xe1",
              "[FC09]\xc9\xcd\xcd\xcd\xbb \xda\xc4\xbf \xb0\xb1\xb2\xdb",
              "[FC09]\xba ok\xba \xb3 \xb3 \xdc\xdf\xfe",
              "[FC09]\xc8\xcd\xcd\xcd\xbc \xc0\xc4\xd9 \xe3\xe4\xe6\xf8"]
INTRO = "[FC15]\xc4\xc4 Hello from the board \xc4\xc4\r\n"


class TmuxTerminal:
    """A caller's terminal: a tmux pane of 80 x 25 whose tty the door opens as COM1. With
    `encoding`, luit sits between the door and tmux and turns that single-byte encoding into
    the UTF-8 tmux shows."""

    def __init__(self, folder, encoding=None):
        # The server's socket lives in the test's folder and goes with it.
        self.socket = os.path.join(folder, ".tmux")
        tty_file = os.path.join(folder, ".pane-tty")
        inner = "sh -c 'tty > %s; stty raw -echo; exec sleep 100000'" % tty_file
        command = inner if encoding is None else "luit -encoding %s -- %s" % (encoding, inner)
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
        self.tmux(["new-session", "-d", "-x", "80", "-y", "25", "-s", "caller", command],
                  env=env)
        deadline = time.monotonic() + 10
        while not (os.path.exists(tty_file) and os.path.getsize(tty_file) > 0):
            if time.monotonic() > deadline:
                raise AssertionError("the pane never started")
            time.sleep(0.05)
        with open(tty_file) as f:
            self.tty = f.read().strip()

    def tmux(self, args, env=None):
        return subprocess.run(["tmux", "-u", "-S", self.socket, "-f", "/dev/null"] + args,
                              env=env, check=True, capture_output=True).stdout

    def rows(self):
        text = self.tmux(["capture-pane", "-p", "-t", "caller"]).decode("utf-8")
        rows = text.split("\n")[:25]
        return rows + [""] * (25 - len(rows))

    def type(self, keys):
        self.tmux(["send-keys", "-t", "caller", "-l", keys])

    def enter(self):
        self.tmux(["send-keys", "-t", "caller", "Enter"])

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)


def lined_up(caller, local):
    """The rows of both screens that show the same line of output once their last rows with
    text are put side by side."""
    def last(rows):
        return max((i for i, row in enumerate(rows) if row.strip()), default=0)
    shift = last(caller) - last(local)
    pairs = [(caller[i + shift], local[i]) for i in range(len(local))
             if 0 <= i + shift < len(caller)]
    return [c for c, _ in pairs], [l for _, l in pairs]


def local_rows(door):
    return [row.rstrip() for row in door.screen_lines()[:24]]


def as_cp437(rows):
    """The local console's cells as code page 437 bytes (it shows them as their characters)."""
    return [row.encode("cp437") for row in rows]


def as_koi8(rows):
    """The single-byte terminal's cells as the bytes it was sent."""
    return [row.encode("koi8_r") for row in rows]


class CallerCharsetOnTerminals(unittest.TestCase):
    def start(self, encoding):
        folder = tempfile.mkdtemp(prefix="wallscrib-charset-")
        self.addCleanup(shutil.rmtree, folder, True)
        terminal = TmuxTerminal(folder, encoding)
        self.addCleanup(terminal.close)
        os.symlink(terminal.tty, os.path.join(folder, "COM1"))
        with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
            f.write(board_bytes([BOARD_BODY]))
        with open(os.path.join(folder, "wscintro.ani"), "wb") as f:
            f.write(INTRO.encode("latin-1"))
        # The drop file leaves ANSI to the probe: the charset probe follows the ANSI one.
        door = Door(["wallscrib.cfg"], AUTO, dropfile=dropfile(ansi=0), com_port=False,
                    folder=folder, copy_assets=False)
        self.addCleanup(door.close)
        return door, terminal

    def wait_prompt(self, terminal, prompt, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(row.rstrip().endswith(prompt) for row in terminal.rows()):
                return
            time.sleep(0.05)
        raise AssertionError("caller: %r not shown; screen:\n%s"
                             % (prompt, "\n".join(terminal.rows())))

    def same_screens(self, door, terminal, caller_cells, local_cells, homes, timeout=10):
        """Rows 1 to 24 of both screens, cell by cell; the sysop's row 25 is the status line.
        A terminal that does not take its cursor home on a clear (`homes` false: a VT-kind
        terminal sent code page 437 as it is) draws each screen from where its cursor was, so
        there the screens are lined up by their last rows first, and every row of the sysop's
        screen still on the caller's is compared."""
        deadline = time.monotonic() + timeout
        while True:
            caller = caller_cells([row.rstrip() for row in terminal.rows()[:24 if homes else 25]])
            local = local_cells(local_rows(door))
            if not homes:
                caller, local = lined_up(caller, local)
            if caller == local or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(caller, local)
        # Every row with text on the sysop's screen was compared.
        self.assertEqual(sum(1 for row in local if row.strip()),
                         sum(1 for row in local_cells(local_rows(door)) if row.strip()))
        return caller

    def session(self, encoding, caller_cells, local_cells, homes):
        door, terminal = self.start(encoding)
        self.wait_prompt(terminal, "Enter a command -")
        menu = self.same_screens(door, terminal, caller_cells, local_cells, homes)
        terminal.type("r")
        terminal.enter()
        self.wait_prompt(terminal, "Write to the board? (y/N) -")
        reading = self.same_screens(door, terminal, caller_cells, local_cells, homes)
        terminal.type("n")
        terminal.enter()
        self.wait_prompt(terminal, "Enter a command -")
        terminal.type("e")
        terminal.enter()
        self.assertEqual(door.wait_exit(), 0)
        return menu, reading

    def test_a_utf8_terminal_is_found_and_shows_every_cell_as_the_console_does(self):
        menu, reading = self.session(None, lambda rows: rows, lambda rows: rows, homes=True)
        self.assertIn("\u2554" + "\u2550" * 24 + "\u2557", "\n".join(menu))
        text = "\n".join(reading)
        self.assertIn("Caf\u00e9, na\u00efve, \u00a35 \u00e4\u00f6\u00fc\u00df", text)
        self.assertIn("\u2554\u2550\u2550\u2550\u2557 \u250c\u2500\u2510 \u2591\u2592\u2593\u2588",
                      text)
        self.assertIn("\u255a\u2550\u2550\u2550\u255d \u2514\u2500\u2518 \u03c0\u03a3\u00b5\u00b0",
                      text)

    def test_a_single_byte_terminal_keeps_code_page_437_byte_for_byte(self):
        menu, reading = self.session("KOI8-R", as_koi8, as_cp437, homes=False)
        self.assertIn(b"\xc9" + b"\xcd" * 24 + b"\xbb", b"\n".join(menu))
        self.assertIn(b"Caf\x82, na\x8bve, \x9c5 \x84\x94\x81\xe1", b"\n".join(reading))


class CallerWhoNeverAnswers(unittest.TestCase):
    def start(self, ansi, cfg=AUTO):
        door = Door(["wallscrib.cfg"], cfg, dropfile=dropfile(ansi=ansi), copy_assets=False)
        self.addCleanup(door.close)
        with open(door.path("wscintro.ani"), "wb") as f:
            f.write(INTRO.encode("latin-1"))
        return door

    def test_without_an_answer_nothing_more_is_asked_and_the_board_stays_code_page_437(self):
        door = self.start(ansi=0)
        caller = Caller(door.line)
        caller.expect(MENU_PROMPT)
        received = door.line.since(0)
        # The ANSI probe alone, then the title screen without ANSI.
        self.assertTrue(received.startswith(b"\x1b[6n\x0c\r\n"), received[:60])
        self.assertNotIn(b"\xc3\xa9", received)
        self.assertEqual(received.count(b"\x1b[6n"), 1)
        caller.send("e\r")
        self.assertEqual(door.wait_exit(), 0)

    def test_ansi_from_the_drop_file_asks_once_and_shows_nothing(self):
        for name, cfg in (("CHARSET: AUTO", AUTO), ("no CHARSET:", DEFAULT)):
            with self.subTest(name):
                door = self.start(ansi=1, cfg=cfg)
                caller = Caller(door.line)
                caller.expect(MENU_PROMPT)
                received = door.line.since(0)
                self.assertTrue(received.startswith(b"\x1b[6n" + CLS + C(9) + b"\r\n" +
                                                    b" " * 26 + b"\xc9\xcd"), received[:60])
                self.assertNotIn(b"\xc3\xa9", received)
                caller.send("e\r")
                self.assertEqual(door.wait_exit(), 0)


class MessagesBetweenCharacterSets(unittest.TestCase):
    """A UTF-8 caller on one node and a code page 437 caller on another share the board."""

    def node(self, folder, charset, first):
        door = Door(["wallscrib.cfg"],
                    config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "MULTINODE",
                           "CHARSET: " + charset),
                    dropfile(first=first, ansi=1), folder=folder, copy_assets=False)
        self.addCleanup(door.close)
        return door

    def write_and_read(self, folder, writer_charset, reader_charset, typed, stored, shown):
        writer = self.node(folder, writer_charset, "ANN")
        caller = Caller(writer.line)
        caller.write_message([typed.decode("latin-1")])
        caller.leave()
        self.assertEqual(writer.wait_exit(), 0)
        with open(os.path.join(folder, "wscrib.brd"), "rb") as f:
            body = board_messages(f.read())[-1][2]
        self.assertEqual(body, [stored.decode("latin-1")])
        reader = self.node(folder, reader_charset, "BOB")
        caller = Caller(reader.line)
        caller.menu("r")
        mark = caller.mark
        caller.expect(WRITE_PROMPT)
        self.assertIn(shown, reader.line.since(mark))
        caller.send("n\r")
        caller.leave()
        self.assertEqual(reader.wait_exit(), 0)

    def test_written_in_utf8_and_read_in_code_page_437_and_the_reverse(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-charset-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "wscintro.ani"), "wb") as f:
            f.write(b"[FC15]Hello.\r\n")
        # UTF-8 keys: accented letters the board has, and a euro sign it has not.
        self.write_and_read(folder, "UTF8", "CP437",
                            "Cr\u00e8me br\u00fbl\u00e9e, 5\u20ac, \u00c7a va".encode("utf-8"),
                            b"Cr\x8ame br\x96l\x82e, 5?, \x80a va",
                            b"Cr\x8ame br\x96l\x82e, 5?, \x80a va")
        # Code page 437 keys from a terminal made for BBSes, shown to a UTF-8 caller.
        self.write_and_read(folder, "CP437", "UTF8",
                            b"Sm\x94rg\x86sbord \x9c3 \xe1\xe0",
                            b"Sm\x94rg\x86sbord \x9c3 \xe1\xe0",
                            "Sm\u00f6rg\u00e5sbord \u00a33 \u00df\u03b1".encode("utf-8"))


if __name__ == "__main__":
    unittest.main()
