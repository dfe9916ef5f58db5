"""A caller handed over by a BBS: drop file, COM1 at 2400 baud, ANSI on."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (B, C, CLS, Caller, Door, MENU_PROMPT, config, dropfile,  # noqa: E402
                     user_record)

CONFIG = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400", "CHARSET: CP437")


def box_row(content, colour):
    return b" " * 26 + C(9) + b"\xba" + C(colour) + content + C(9) + b"\xba\r\n"


def title_box():
    blank = box_row(b" " * 24, 11)
    return (C(9) + b"\r\n" + b" " * 26 + b"\xc9" + b"\xcd" * 24 + b"\xbb\r\n" +
            box_row(b"       Wallscrib!       ", 12) + box_row(b"        ver. 1.0        ", 11) +
            blank + blank + b" " * 26 + b"\xc8" + b"\xcd" * 24 + b"\xbc\r\n" + C(0))


def menu_item(key, key_colour, text):
    return (b" " * 26 + C(9) + b"\xba" + C(15) + b" <" + C(key_colour) + key + C(15) + text +
            C(9) + b"\xba\r\n")


def main_menu_box(sysop, minutes):
    blank = box_row(b" " * 24, 11)
    rows = [
        C(12) + b" " * 26 + b"       Wallscrib!\r\n",
        C(9) + b" " * 26 + b"\xc9" + b"\xcd" * 24 + b"\xbb\r\n",
        box_row(b"       Main Menu        ", 14), blank,
        menu_item(b"I", 10, b"> Instructions       "), blank,
        menu_item(b"R", 14, b"> Read all messages  "),
        menu_item(b"N", 14, b"> New messages       "),
        menu_item(b"G", 14, b"> Go to line #...    "),
        menu_item(b"S", 14, b"> Search for message "), blank,
        menu_item(b"W", 14, b"> Write to the board "), blank,
        menu_item(b"E", 12, b"> Exit Wallscrib!    "),
    ]
    if sysop:
        rows += [blank, box_row(b"     SysOp Options      ", 13),
                 menu_item(b"M", 13, b">essage Edit         "),
                 menu_item(b"C", 13, b">opy message to file ")]
    rows += [b" " * 26 + b"\xc8" + b"\xcd" * 24 + b"\xbc\r\n",
             C(10) + b" " * 27 + b"You have %d minutes left\r\n" % minutes, C(0)]
    return b"".join(rows)


class BbsSession(unittest.TestCase):
    def start(self):
        door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(minutes=30), copy_assets=False)
        self.addCleanup(door.close)
        with open(door.path("wscintro.ani"), "w") as f:
            f.write("[FC15]Hello from the board.\r\n")
        return door

    def test_caller_receives_the_title_login_intro_and_menu_byte_for_byte(self):
        door = self.start()
        caller = Caller(door.line)
        # The prompt is followed by the answer's colour; everything up to it has come.
        caller.expect(MENU_PROMPT + C(11))
        received = door.line.since(0)[:caller.mark]
        # Clear, the title box, clear, and the login's closing colour; then the introduction.
        start = CLS + title_box() + CLS + C(14)
        self.assertEqual(received[:len(start)], start)
        self.assertIn(b"Hello from the board.", received[len(start):])
        menu = (CLS + main_menu_box(sysop=False, minutes=30) + C(14) + b" " * 31 +
                b"Enter a command - " + C(11))
        self.assertEqual(received[-len(menu):], menu)
        caller.send("e\r")
        caller.expect(b"Exiting.... Please wait. ")
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(door.line.since(len(received)),
                         b"e\r\n" + C(0) + b"\r\nExiting.... Please wait. ")
        # The caller is registered without questions. The BBS sent a caller before the sysop
        # ever ran the door: the first record is kept for the sysop the drop file names.
        self.assertEqual(door.read_file("wscrib.dat"),
                         user_record("SYSOP PERSON", 0, "") + user_record("JOHN SMITH", 0, ""))
        self.assertEqual(os.stat(door.path("wscrib.dat")).st_mode & 0o777, 0o600)

    def menu_of(self, folder, cfg, drop, dropfile_name="DORINFO1.DEF"):
        """One session in `folder` up to the main menu and out again; True when the menu held
        the sysop's options."""
        door = Door(["wallscrib.cfg"], cfg, dropfile=drop, folder=folder, copy_assets=False,
                    dropfile_name=dropfile_name, com_port=dropfile_name != "DOOR32.SYS")
        self.addCleanup(door.close)
        caller = Caller(door.line) if door.line else None
        if caller:
            caller.expect(MENU_PROMPT + C(11))
            sysop = b"SysOp Options" in door.line.since(0)
            caller.send("e\r")
        else:
            door.wait_screen("Enter a command -")
            sysop = any("SysOp Options" in row for row in door.screen_lines())
            door.type_local("e\r")
        self.assertEqual(door.wait_exit(), 0)
        door.close()
        return sysop

    def test_callers_a_bbs_hands_over_first_are_not_the_sysop_then_or_later(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        for session in (1, 2):
            self.assertFalse(self.menu_of(folder, CONFIG, dropfile()), session)
        self.assertFalse(self.menu_of(folder, CONFIG, dropfile(first="MARY", last="JONES")))
        # The sysop the drop file names is the sysop, in the record kept for the sysop.
        self.assertTrue(self.menu_of(folder, CONFIG, dropfile(first="SYSOP", last="PERSON")))
        with open(os.path.join(folder, "wscrib.dat"), "rb") as f:
            self.assertEqual(f.read(), user_record("SYSOP PERSON", 0, "") +
                             user_record("JOHN SMITH", 0, "") + user_record("MARY JONES", 0, ""))

    def test_a_door32_caller_is_the_sysop_only_when_sysop_names_them(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        # Comm type 0: the caller at the BBS's console. A DOOR32.SYS names no sysop.
        door32 = "".join(line + "\r\n" for line in
                         ["0", "0", "38400", "Some BBS 1.0", "1", "John Smith", "Johnny", "10",
                          "30", "1", "1"])
        plain = config("DORINFO: DOOR32.SYS")
        named = config("DORINFO: DOOR32.SYS", "SYSOP: Johnny")
        self.assertFalse(self.menu_of(folder, plain, door32, "DOOR32.SYS"))
        self.assertFalse(self.menu_of(folder, plain, door32, "DOOR32.SYS"))
        self.assertTrue(self.menu_of(folder, named, door32, "DOOR32.SYS"))
        with open(os.path.join(folder, "wscrib.dat"), "rb") as f:
            self.assertEqual(f.read(), user_record("", 0, "") + user_record("JOHNNY", 0, ""))

    def test_a_full_disk_at_registration_gives_no_rights_and_ends_the_session(self):
        door = Door(["wallscrib.cfg"], CONFIG, dropfile=dropfile(), copy_assets=False,
                    file_size_limit=0)
        self.addCleanup(door.close)
        told = (b"User data file error! The record of JOHN SMITH could not be written: "
                b"File too large.")
        Caller(door.line).expect(told + b"\r\n")
        self.assertEqual(door.wait_exit(), 1)
        door.wait_screen(told.decode()[:60])
        self.assertEqual(door.read_file("wscrib.dat"), b"")
        self.assertNotIn(b"Enter a command", door.line.since(0))

    def test_carrier_loss_ends_the_run_with_exit_code_1(self):
        door = self.start()
        Caller(door.line).expect(MENU_PROMPT)
        door.hang_up()
        self.assertEqual(door.wait_exit(), 1)
        door.wait_screen("Ending session...")


if __name__ == "__main__":
    unittest.main()
