"""Eight nodes in a loop under MULTINODE, and the faults a real system meets: carrier dropped at
random moments, processes killed, signals at the terminal, a full disk during a save."""

import fcntl
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (LOCKED, MENU_PROMPT, SAVE_PROMPT, Caller, Door,  # noqa: E402
                     board_bytes, board_record, check_board, config, dropfile, parse_board,
                     user_record)

MULTI = config("LOCAL", "PORT: 0", "MULTINODE")
BBS = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "MULTINODE")
RESETS = config("LOCAL", "PORT: 0", "MULTINODE", "SAVEOLD", "RESETLINE: 60")
LOAD_SECONDS = float(os.environ.get("WALLSCRIB_LOAD_SECONDS", "20"))
WRITE_FAILED = "Board file error! Could not save message... Press Enter - "
MOVED = "Message has moved! Could not save message... Press Enter - "
COPIED = "Message has been coppied. Press <ENTER> - "
COPY_FAILED = "Save file error! Could not copy message... Press Enter - "


class LoadAndFaults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-load-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name):
        if not os.path.exists(self.path(name)):
            return b""
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def users(self):
        data = self.read("wscrib.dat")
        self.assertEqual(len(data) % 77, 0)
        return [data[i:i + 77] for i in range(0, len(data), 77)]

    def last_reads(self):
        return [struct.unpack("<i", record[64:68])[0] for record in self.users()]

    def work_files(self):
        return [name for name in os.listdir(self.folder) if name.endswith(".tmp")]

    def local_door(self, **options):
        door = Door(["/local", "wallscrib.cfg"], options.pop("cfg", MULTI), com_port=False,
                    folder=self.folder, **options)
        self.addCleanup(door.close)
        return door, Caller(door.console)

    # Nodes in a loop.

    def node_sessions(self, node, until, cfg, outcome, play):
        """Sessions of `node` one after the other until `until`, each a door of its own with
        `cfg` whose caller logs in (as a new user the first time) and then does
        `play(door, caller, body)` with a message body of its own; an error ends the loop and
        goes to outcome["errors"]."""
        session = 0
        try:
            while time.monotonic() < until:
                door = Door(["/local", "wallscrib.cfg"], cfg, com_port=False, folder=self.folder)
                try:
                    caller = Caller(door.console)
                    name, password = "node %d" % node, "pw%d" % node
                    if session == 0:
                        caller.login_new(name, password)
                    else:
                        caller.login_known(name, password)
                    play(door, caller, ("node %d session %d" % (node, session), "second line"))
                finally:
                    door.close()
                session += 1
        except Exception:  # reported by the test's thread
            outcome["errors"].append("node %d, session %d:\n%s"
                                     % (node, session, traceback.format_exc()))

    @staticmethod
    def save_and_leave(door, caller, body, outcome):
        """Writes and saves `body`, put in outcome["saved"] or, when the files were locked, in
        outcome["locked"]; then leaves, and the door must end with code 0."""
        if caller.write_message(body, retry_locked=False, timeout=120):
            outcome["locked"].append(body)
        else:
            outcome["saved"].append(body)
        caller.leave()
        code = door.wait_exit(60)
        if code != 0:
            raise AssertionError("the door ended with code %d" % code)

    def node_loop(self, node, until, outcome):
        def play(door, caller, body):
            caller.read_board("n", timeout=120)
            self.save_and_leave(door, caller, body, outcome)
        self.node_sessions(node, until, MULTI, outcome, play)

    def test_eight_nodes_in_a_loop(self):
        until = time.monotonic() + LOAD_SECONDS
        outcome = {"saved": [], "locked": [], "errors": []}
        started = time.monotonic()
        threads = [threading.Thread(target=self.node_loop, args=(n, until, outcome))
                   for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
        if outcome["errors"]:
            self.fail("\n".join(outcome["errors"]))
        board = self.read("wscrib.brd")
        messages = check_board(self, board)
        # Every message reported saved is on the board once; one that found the files locked
        # is not.
        self.assertEqual(sorted(tuple(body) for _, body in messages), sorted(outcome["saved"]))
        records = self.users()
        self.assertEqual(sorted(record[:64].split(b"\0")[0] for record in records),
                         [b"NODE %d" % n for n in range(8)])
        for record in records:
            name = record[:64].split(b"\0")[0]
            self.assertEqual(record[68:].split(b"\0")[0], b"PW" + name[-1:])
        for last_read in self.last_reads():
            self.assertTrue(0 < last_read <= len(board) // 80, last_read)
        self.assertEqual(self.work_files(), [])
        print("\n%d messages saved by 8 nodes in %.1f s: %.2f saved per second; %d found the "
              "files locked" % (len(outcome["saved"]), elapsed, len(outcome["saved"]) / elapsed,
                                len(outcome["locked"])), file=sys.stderr)

    # Sixteen nodes, a sysop editing and copying, resets that keep the old boards, and kills.

    def sixteen_node_loop(self, node, until, outcome):
        rng = random.Random(node)

        def play(door, caller, body):
            if rng.random() < 0.25:
                # Killed at a random moment of its save: on the board whole or not at all.
                caller.start_message(body)
                caller.answer(SAVE_PROMPT, "y\r")
                time.sleep(rng.random() * 0.03)
                door.kill(signal.SIGKILL)
                door.wait_exit(30)
                outcome["killed"].append(body)
            else:
                self.save_and_leave(door, caller, body, outcome)
        self.node_sessions(node, until, RESETS, outcome, play)

    @staticmethod
    def choose_message(door, caller, key, rng):
        """The sysop's M or C at the main menu and a message number up to the highest the
        question shows (the board may have changed since it was last read); None when the
        question offers none, answered with Q."""
        caller.menu(key)
        caller.expect(" or <Q>uit) - ")
        row = next(row for row in reversed(door.screen_lines()) if "which message?(1 - " in row)
        bound = row.split("which message?(1 - ")[1].split(" ")[0]
        if not bound.isdigit() or int(bound) < 1:
            caller.send("q\r")
            return None
        number = rng.randint(1, int(bound))
        caller.send("%d\r" % number)
        return number

    def sysop_edit(self, door, caller, rng, outcome):
        """M and a message's number; line 1 has "session" replaced by "edited"; the sysop
        dwells at the editor's menu while the other nodes go on, then saves."""
        if self.choose_message(door, caller, "m", rng) is None:
            return
        dwell = rng.uniform(0.2, 1.0)
        caller.answer(">elp) - ", "r\r")
        if caller.expect_any("or <ENTER> to quit) - ", "Can not replace text. Press <ENTER> - "):
            caller.send("\r")  # the message was not on the board when the editor loaded it
        else:
            caller.send("1\r")
            caller.expect("Get> ")
            original = next(row for row in door.screen_lines() if row.startswith("Org> "))
            original = original[5:].rstrip()
            caller.send("session\r")
            if caller.expect_any("Rpl> ", "Get> "):
                caller.send("\r")  # edited before
            else:
                caller.send("edited\r")
                caller.expect(">elp) - ")
                time.sleep(dwell)
                caller.send("s\r")
                caller.answer(SAVE_PROMPT, "y\r")
                which = caller.expect_any(MENU_PROMPT, MOVED, LOCKED, timeout=60)
                if which == 0:
                    outcome["edited"].append(original)
                    return
                caller.send("\r")
                outcome["moved"] += which == 1
        caller.answer(">elp) - ", "a\r")
        caller.answer("Abort this message?(y/N) - ", "y\r")

    def sysop_loop(self, until, outcome):
        rng = random.Random(1000)
        door = Door(["/local", "wallscrib.cfg"], RESETS, com_port=False, folder=self.folder)
        try:
            caller = Caller(door.console)
            caller.login_known("sysop", "pw")
            while time.monotonic() < until:
                if rng.random() < 0.6:
                    self.sysop_edit(door, caller, rng, outcome)
                elif self.choose_message(door, caller, "c", rng) is not None:
                    caller.expect_any("Message has been coppied. Press <ENTER> - ",
                                      "Files are locked! Could not copy message... Press Enter - ",
                                      timeout=60)
                    caller.send("\r")
                    outcome["copies"] += 1
            caller.leave()
            self.assertEqual(door.wait_exit(60), 0)
        except Exception:  # reported by the test's thread
            outcome["errors"].append("sysop:\n%s" % traceback.format_exc())
        finally:
            door.close()

    def save_file_blocks(self):
        """The save file's old boards (as board bytes) and copied message bodies, in order."""
        data = self.read("wscsave.txt").decode("latin-1")
        self.assertTrue(data == "" or data.endswith("\r\n\r\n\r\n"), data[-200:])
        old_boards, copies = [], []
        for block in data.split("\r\n\r\n\r\n")[:-1]:
            lines = block.split("\r\n")
            if lines[0] == "[COMMENT][FC10]New Author: ":
                old_boards.append(b"".join(board_record(text) for text in lines))
            else:
                copies.append(lines)
        return old_boards, copies

    def test_sixteen_nodes_a_sysop_resets_and_kills(self):
        self.write("wscrib.dat", user_record("sysop", 0, "pw"))
        outcome = {"saved": [], "locked": [], "killed": [], "edited": [], "moved": 0,
                   "copies": 0, "errors": []}
        until = time.monotonic() + LOAD_SECONDS
        threads = [threading.Thread(target=self.sixteen_node_loop, args=(n, until, outcome))
                   for n in range(16)]
        threads.append(threading.Thread(target=self.sysop_loop, args=(until, outcome)))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if outcome["errors"]:
            self.fail("\n".join(outcome["errors"]))

        def unedited(body):
            return (body[0].replace(" edited ", " session "),) + tuple(body[1:])

        # Every board, the old ones in the save file and the one left, is sound; each begins
        # with the first message of the one before, kept by the reset.
        old_boards, copies = self.save_file_blocks()
        boards = [check_board(self, data) for data in old_boards]
        boards.append(check_board(self, self.read("wscrib.brd")))
        found = []
        for i, messages in enumerate(boards):
            if i > 0:
                self.assertEqual(unedited(messages[0][1]), unedited(boards[i - 1][0][1]))
                messages = messages[1:]
            found.extend(unedited(body) for _, body in messages)
        # Every message reported saved is on exactly one board; one killed while saving is on
        # one board or on none; one that found the files locked is on none.
        saved = set(outcome["saved"])
        killed = set(outcome["killed"])
        self.assertEqual(len(found), len(set(found)))
        self.assertEqual(saved - set(found), set())
        self.assertEqual(set(found) - saved - killed, set())
        # The sysop's saved edits are there; no other message was changed.
        shown = {body[0] for messages in boards for _, body in messages}
        for original in outcome["edited"]:
            self.assertIn(original.replace(" session ", " edited "), shown)
        edited_lines = {line for line in shown if " edited " in line}
        self.assertEqual({line.replace(" edited ", " session ") for line in edited_lines}
                         - set(outcome["edited"]), set())
        # Each copy is the body of a message that was saved.
        for lines in copies:
            self.assertIn(unedited(tuple(lines)), saved | killed)
        # Only a node killed in its editor leaves its work file behind.
        self.assertLessEqual(len(self.work_files()), len(killed))
        print("\n16 nodes and a sysop in %.0f s: %d saved, %d killed while saving, %d found the "
              "files locked; %d boards kept by resets; %d edits saved, %d found their message "
              "moved; %d copies" % (LOAD_SECONDS, len(saved), len(killed), len(outcome["locked"]),
                                    len(old_boards), len(outcome["edited"]), outcome["moved"],
                                    outcome["copies"]), file=sys.stderr)

    # Carrier, kills and signals.

    def test_carrier_dropped_at_random_moments_leaves_a_sound_board(self):
        rng = random.Random(7)
        bodies = []
        for run in range(6):
            door = Door(["wallscrib.cfg"], BBS, dropfile=dropfile(first="CALLER", last=str(run)),
                        folder=self.folder)
            try:
                caller = Caller(door.line)
                caller.pass_intro()
                caller.menu("w")
                caller.expect(b" 1) ")
                # Type a message, then /S and Y, and drop the line somewhere on the way.
                bodies.append(["line one of run %d" % run, "line two"])
                keys = "%s\r%s\r/s\ry\r" % tuple(bodies[-1])
                cut = rng.randrange(len(keys) + 1)
                for key in keys[:cut]:
                    caller.send(key)
                    time.sleep(rng.random() * 0.02)
                door.hang_up()
                self.assertEqual(door.wait_exit(30), 1)
            finally:
                door.close()
            # Each message is on the board whole or not at all.
            for _, body in check_board(self, self.read("wscrib.brd")):
                self.assertIn(body, bodies)

    def kill_while_saving(self, sig, runs):
        for run in range(runs):
            door, caller = self.local_door()
            try:
                if run == 0:
                    caller.login_new("killed node", "pw")
                else:
                    caller.login_known("killed node", "pw")
                caller.start_message(["a message that may be cut off"])
                caller.answer(SAVE_PROMPT, "y\r")
                time.sleep(random.random() * 0.05)
                door.kill(sig)
                yield door.wait_exit(30)
            finally:
                door.close()

    def test_sigterm_while_saving_ends_the_door_after_a_whole_save_or_none(self):
        for code in self.kill_while_saving(signal.SIGTERM, 4):
            self.assertEqual(code, 1)
            for _, body in check_board(self, self.read("wscrib.brd")):
                self.assertEqual(body, ["a message that may be cut off"])

    def test_killed_nodes_leave_whole_records_and_no_lock(self):
        for code in self.kill_while_saving(signal.SIGKILL, 4):
            self.assertEqual(code, -signal.SIGKILL)
            board = self.read("wscrib.brd")
            self.assertEqual(len(board) % 80, 0)
            for at in range(79, len(board), 80):
                self.assertEqual(board[at], 0, "record %d" % (at // 80 + 1))
        # The lock died with its holder: the next node saves at once.
        before = self.read("wscrib.brd")
        door, caller = self.local_door()
        caller.login_known("killed node", "pw")
        self.assertEqual(caller.write_message(["after the kills"], retry_locked=False), 0)
        caller.leave()
        self.assertEqual(door.wait_exit(30), 0)
        after = self.read("wscrib.brd")
        self.assertEqual(after[:len(before)], before)
        self.assertEqual(parse_board(after[len(before):])[2], "after the kills")
        self.assertEqual(len(self.users()), 1)

    def test_the_terminal_is_restored_after_sigterm_and_sighup(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            door = Door(["/local", "wallscrib.cfg"], MULTI, com_port=False, folder=self.folder)
            try:
                door.wait_screen("Please enter your name(or <E>xit) - ")
                during = termios.tcgetattr(door.console_slave)
                self.assertEqual(during[3] & termios.ICANON, 0)  # the door has it raw
                door.process.send_signal(sig)
                self.assertEqual(door.wait_exit(30), 1)
                after = termios.tcgetattr(door.console_slave)
                self.assertTrue(after[3] & termios.ICANON)
                self.assertTrue(after[3] & termios.ECHO)
                self.assertIn(b"\x1b[?1049l", door.console.since(0))
            finally:
                door.close()

    def in_the_editor(self, door, caller, first_line):
        """W at the menu and one line typed; the editor waits for line 2 with its work file."""
        caller.menu("w")
        caller.answer(b" 1) ", first_line + "\r")
        caller.expect(b" 2) ")
        deadline = time.monotonic() + 10
        while len(self.work_files()) == 0 and time.monotonic() < deadline:
            time.sleep(0.05)

    def test_a_signal_in_the_editor_ends_the_session_as_a_carrier_loss_does(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                door = Door(["wallscrib.cfg"], BBS, dropfile=dropfile(), folder=self.folder)
                try:
                    caller = Caller(door.line)
                    caller.pass_intro()
                    self.in_the_editor(door, caller, "a line never saved")
                    self.assertEqual(len(self.work_files()), 1)
                    door.process.send_signal(sig)
                    caller.expect(b"Exiting.... Please wait. ")
                    self.assertEqual(door.wait_exit(30), 1)
                    # Told on standard error once the terminal is given back.
                    told = door.console.since(0)
                    self.assertIn(b"wallscrib: stopped by %s\r\n" % sig.name.encode(), told)
                    self.assertIn(b"wallscrib: Ending session...\r\n", told)
                    self.assertEqual(self.work_files(), [])
                    self.assertEqual(self.read("wscrib.brd"), b"")
                finally:
                    door.close()

    def test_a_work_file_left_by_a_killed_node_is_removed_by_the_next_nodes_start(self):
        self.write("wscrib.dat", user_record("killed", 0, "pw") + user_record("writer", 0, "pw"))
        killed, killed_caller = self.local_door()
        killed_caller.login_known("killed", "pw")
        self.in_the_editor(killed, killed_caller, "a line of a node that is killed")
        left = self.work_files()
        self.assertEqual(len(left), 1)
        writer, writer_caller = self.local_door()
        writer_caller.login_known("writer", "pw")
        self.in_the_editor(writer, writer_caller, "a line of a node that goes on")
        writing = [name for name in self.work_files() if name not in left]
        self.assertEqual(len(writing), 1)
        killed.kill(signal.SIGKILL)
        self.assertEqual(killed.wait_exit(30), -signal.SIGKILL)
        self.assertEqual(sorted(self.work_files()), sorted(left + writing))

        # The next node's start takes the killed node's work file away, not the other's.
        door, caller = self.local_door()
        caller.expect("Please enter your name(or <E>xit) - ")
        self.assertEqual(self.work_files(), writing)
        caller.send("e\r")
        self.assertEqual(door.wait_exit(30), 0)
        # The node that went on saves what it wrote.
        writer_caller.send("/s\r")
        writer_caller.finish_save()
        writer_caller.leave()
        self.assertEqual(writer.wait_exit(30), 0)
        self.assertEqual(check_board(self, self.read("wscrib.brd")),
                         [(1, ["a line of a node that goes on"])])
        self.assertEqual(self.work_files(), [])

    # Another node holding the board's lock.

    def hold_board_lock(self):
        """Takes the lock every node takes to append, as another node would; returns the
        descriptor whose closing releases it."""
        fd = os.open(self.path("wscrib.brd"), os.O_RDWR | os.O_CREAT)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET,
                                                       0, 0, 0))
        return fd

    def test_a_save_that_finds_the_files_locked_is_not_saved_until_tried_again(self):
        old = board_bytes([["already there"]])
        self.write("wscrib.brd", old)
        self.write("wscrib.dat", user_record("writer", 0, "pw"))
        # Ten tries a second apart: a clock twenty times as fast makes them half a second.
        door, caller = self.local_door(faketime="+0 x20")
        caller.login_known("writer", "pw")
        held = self.hold_board_lock()
        try:
            self.assertEqual(caller.write_message(["given up"], retry_locked=False), 1)
            self.assertEqual(self.read("wscrib.brd"), old)
            caller.start_message(["saved on the second try"])
            caller.answer(SAVE_PROMPT, "y\r")
            caller.answer(LOCKED, "\r")
            self.assertEqual(self.read("wscrib.brd"), old)
        finally:
            os.close(held)
        self.assertEqual(caller.save_from_menu(), 0)
        caller.leave()
        self.assertEqual(door.wait_exit(30), 0)
        self.assertEqual(check_board(self, self.read("wscrib.brd")),
                         [(1, ["already there"]), (2, ["saved on the second try"])])
        self.assertEqual(self.work_files(), [])

    # A full disk: no file may grow past a limit while the door saves.

    def save_on_a_full_disk(self, cfg, limit):
        """A known caller saves a two-line message while no file may grow past `limit`; the save
        fails, the caller aborts it. Returns the door, still running, at the main menu."""
        door, caller = self.local_door(cfg=cfg, file_size_limit=limit)
        caller.login_known("writer", "pw")
        caller.start_message(["a message for a full disk", "its second line"])
        caller.answer(SAVE_PROMPT, "y\r")
        caller.answer(WRITE_FAILED, "\r")
        return door, caller

    def test_an_append_that_finds_the_disk_full_is_taken_off_the_board(self):
        old = board_bytes([["the first message"], ["the second", "message"]])
        body = ["a message for a full disk", "its second line"]
        # Room for nothing, for the header only, for the number record and half a line, and
        # for everything but the separator.
        for room in (0, 80, 200, 4 * 80 + 40):
            with self.subTest(room=room):
                self.write("wscrib.brd", old)
                self.write("wscrib.dat", user_record("writer", 0, "pw"))
                door, caller = self.save_on_a_full_disk(MULTI, len(old) + room)
                self.assertEqual(self.read("wscrib.brd"), old)
                # Room again: the message is still in the editor and goes on the board once.
                resource.prlimit(door.process.pid, resource.RLIMIT_FSIZE,
                                 (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
                self.assertEqual(caller.save_from_menu(), 0)
                caller.leave()
                self.assertEqual(door.wait_exit(30), 0)
                messages = check_board(self, self.read("wscrib.brd"))
                self.assertEqual(messages[-1], (3, body))
                self.assertEqual(len(messages), 3)
                self.assertEqual(self.work_files(), [])

    def test_a_file_size_limit_set_on_a_running_node_fails_the_save_and_the_node_lives_on(self):
        old = board_bytes([["the first message"], ["the second", "message"]])
        self.write("wscrib.brd", old)
        self.write("wscrib.dat", user_record("writer", 0, "pw"))
        door, caller = self.local_door()
        caller.login_known("writer", "pw")
        # The board may grow no further, as the sysop's prlimit says.
        subprocess.run(["prlimit", "--pid", str(door.process.pid), "--fsize=%d" % len(old)],
                       check=True)
        caller.start_message(["a message past the limit"])
        caller.answer(SAVE_PROMPT, "y\r")
        caller.answer(WRITE_FAILED, "\r")
        self.assertIsNone(door.process.poll())
        self.assertEqual(self.read("wscrib.brd"), old)
        caller.answer(">elp) - ", "a\r")
        caller.answer("Abort this message?(y/N) - ", "y\r")
        caller.leave()
        self.assertEqual(door.wait_exit(30), 0)
        self.assertEqual(self.read("wscrib.brd"), old)
        self.assertEqual(self.work_files(), [])

    def test_a_board_reset_on_a_full_disk(self):
        first = ["first message line %02d" % n for n in range(20)]
        old = board_bytes([first, ["the second", "message"]])  # 23 + 5 records
        kept = board_bytes([first])
        old_text = b"".join(text.encode() + b"\r\n" for text in parse_board(old)) + b"\r\n\r\n"
        cfg = config("LOCAL", "PORT: 0", "MULTINODE", "SAVEOLD", "RESETLINE: 30")
        cases = [
            # The old board is copied and cut back; the new message does not fit after it.
            ("append fails", len(kept) + 200, kept, old_text, [0, 0]),
            # The old board cannot be copied whole: it stays, and so do the last-read marks.
            ("copy fails", len(old_text) // 2, old, b"", [28, 5]),
        ]
        for name, limit, board, saved, last_reads in cases:
            with self.subTest(name):
                self.write("wscrib.brd", old)
                self.write("wscsave.txt", b"")
                self.write("wscrib.dat", user_record("writer", 28, "pw")
                           + user_record("reader", 5, "pw"))
                door, caller = self.save_on_a_full_disk(cfg, limit)
                caller.answer(">elp) - ", "a\r")
                caller.answer("Abort this message?(y/N) - ", "y\r")
                caller.leave()
                self.assertEqual(door.wait_exit(30), 0)
                self.assertEqual(self.read("wscrib.brd"), board)
                self.assertEqual(self.read("wscsave.txt"), saved)
                self.assertEqual(self.last_reads(), last_reads)
                self.assertEqual(self.work_files(), [])

    # The sysop's edit and copy: whole or not at all.

    @staticmethod
    def copy_entry(body):
        return "".join(line + "\r\n" for line in body).encode("latin-1") + b"\r\n\r\n"

    def test_a_copy_on_a_full_disk_says_it_failed(self):
        old = board_bytes([["the first message"], ["to be copied", "its second line"]])
        notes = b"notes the sysop keeps\r\n" * 10
        entry = self.copy_entry(["to be copied", "its second line"])
        # Room for not even the journal of the copy (its bytes and 41 of its own); room for the
        # journal but not for the copy.
        for limit in (len(entry) + 40, len(notes) + len(entry) - 1):
            with self.subTest(limit=limit):
                self.write("wscrib.brd", old)
                self.write("wscsave.txt", notes)
                self.write("wscrib.dat", user_record("sysop", 0, "pw"))
                door, caller = self.local_door(file_size_limit=limit)
                caller.login_known("sysop", "pw")
                caller.menu("c")
                caller.answer("Copy which message?(1 - 2 or <Q>uit) - ", "2\r")
                caller.answer(COPY_FAILED, "\r")
                self.assertEqual(self.read("wscsave.txt"), notes)
                self.assertFalse(os.path.exists(self.path("wscrib.jnl")))
                # Room again: the copy goes through once.
                resource.prlimit(door.process.pid, resource.RLIMIT_FSIZE,
                                 (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
                caller.menu("c")
                caller.answer("Copy which message?(1 - 2 or <Q>uit) - ", "2\r")
                caller.answer(COPIED, "\r")
                caller.leave()
                self.assertEqual(door.wait_exit(30), 0)
                self.assertEqual(self.read("wscsave.txt"), notes + entry)
                self.assertEqual(self.read("wscrib.brd"), old)

    def test_kills_during_the_sysops_edits_and_copies_leave_them_whole(self):
        """The sysop deletes the first line of a long message (every record of its body
        changes) or copies it, on a disk whose every flush takes a fifth of a second, and is
        killed at a random moment of the save or the copy; the next start leaves the message and
        each copy whole, old or new."""
        body = ["line %02d of the second message" % n for n in range(60)]
        self.write("wscrib.brd", board_bytes([["the first message"], body]))
        self.write("wscrib.dat", user_record("sysop", 0, "pw"))
        rng = random.Random(18)
        seen = [body]
        journals_left = 0
        for run in range(6):
            door, caller = self.local_door(sync_delay_us=200000)
            caller.login_known("sysop", "pw")
            messages = check_board(self, self.read("wscrib.brd"))
            self.assertIn(messages[1][1], seen[-2:])
            self.assertFalse(os.path.exists(self.path("wscrib.jnl")))
            current = messages[1][1]
            if run % 2 == 0:
                seen.append(current[1:] + [""])
                caller.menu("m")
                caller.answer("Edit which message?(1 - 2 or <Q>uit) - ", "2\r")
                caller.answer(">elp) - ", "d\r")
                caller.answer(" or <ENTER> to quit) - ", "1\r")
                caller.answer(" or <ENTER> for one line) - ", "\r")
                caller.answer(">elp) - ", "s\r")
                caller.answer(SAVE_PROMPT, "y\r")
            else:
                caller.menu("c")
                caller.answer("Copy which message?(1 - 2 or <Q>uit) - ", "2\r")
            time.sleep(rng.uniform(0.05, 0.75))
            door.kill(signal.SIGKILL)
            door.wait_exit(30)
            door.close()
            journals_left += os.path.exists(self.path("wscrib.jnl"))
        # The kills came in the middle of the writes.
        self.assertGreater(journals_left, 0)
        door, caller = self.local_door()
        caller.login_known("sysop", "pw")
        caller.leave()
        self.assertEqual(door.wait_exit(30), 0)
        self.assertIn(check_board(self, self.read("wscrib.brd"))[1][1], seen[-2:])
        self.assertFalse(os.path.exists(self.path("wscrib.jnl")))
        saved, at = self.read("wscsave.txt"), 0
        entries = [self.copy_entry(copied) for copied in seen]
        while at < len(saved):
            entry = next((e for e in entries if saved.startswith(e, at)), None)
            self.assertIsNotNone(entry, saved[at:at + 200])
            at += len(entry)

if __name__ == "__main__":
    unittest.main()
