"""The sysop's terminal sending ALT as the eighth bit: the ALT keys work, in a single-byte locale
and in UTF-8 (where ALT-I arrives as e acute); in a chat and in a local session the accented
letters are text."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Caller, Door, MENU_PROMPT, config, dropfile  # noqa: E402

BBS = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400")


class EighthBitAlt(unittest.TestCase):
    def bbs_door(self, env=None):
        door = Door(["wallscrib.cfg"], BBS, dropfile=dropfile(minutes=30), copy_assets=False,
                    env=env)
        self.addCleanup(door.close)
        with open(door.path("wscintro.ani"), "w") as f:
            f.write("[FC15]Hello.\r\n")
        caller = Caller(door.line)
        caller.expect(MENU_PROMPT)
        door.wait_screen("TL: 30")
        return door, caller

    def test_a_single_byte_locale_takes_the_eighth_bit_as_alt(self):
        door, _ = self.bbs_door(env={"LANG": "C", "LC_ALL": "C"})
        door.type_local(b"\xe9")  # ALT-I
        door.wait_screen("TL: 40")
        door.type_local(b"\xe8")  # ALT-H
        door.wait_screen("The following commands can be entered at the sysop's keyboard:")
        door.type_local(b"\xe8")
        door.type_local(b"\xf1")  # ALT-Q
        self.assertEqual(door.wait_exit(), 1)

    def test_in_utf8_the_letters_are_alt_keys_while_a_caller_is_on_and_text_in_a_chat(self):
        door, caller = self.bbs_door()
        door.type_local("\u00e9".encode())  # e acute: ALT-I
        door.wait_screen("TL: 40")
        door.type_local("\u00e3".encode())  # a tilde: ALT-C
        caller.expect("The Sysop Requests A Chat With You.")
        # In the chat the sysop writes to the caller: e acute is the letter again.
        door.type_local("caf\u00e9!".encode())
        caller.expect(b"caf\x82!")
        door.wait_screen("caf\u00e9!")
        door.type_local("\u00e3".encode())  # ALT-C ends the chat: a tilde is no letter here
        caller.expect("Chat Mode Ended.")
        door.type_local("\u00c9".encode())  # capital E acute: ALT-I again
        door.wait_screen("TL: 50")
        caller.send("e\r")
        self.assertEqual(door.wait_exit(), 0)

    def test_a_local_session_types_accented_letters_and_says_the_alt_keys_need_a_caller(self):
        door = Door(["/local", "wallscrib.cfg"], config("PORT: 0"), com_port=False,
                    copy_assets=False)
        self.addCleanup(door.close)
        door.wait_screen("Please enter your name(or <E>xit) - ")
        door.type_local("Jos\u00e9 Ni\u00f1o".encode())
        door.wait_screen("Jos\u00e9 Ni\u00f1o")
        door.type_local(b"\x1bh")  # ALT-H does nothing here, and says why
        door.wait_screen("The ALT keys act only while a caller is on the line.")
        door.type_local(b"\r")
        door.wait_screen("Are you a new user? (Y/n) - ")
        door.type_local(b"y\r")
        door.wait_screen("Enter a password (8 characters maximum) - ")
        door.type_local(b"pw\r")
        door.wait_screen("Re-enter the password for verification  - ")
        door.type_local(b"pw\r")
        door.wait_screen("Enter a command - ")
        door.type_local(b"e\r")
        self.assertEqual(door.wait_exit(), 0)
        # The name is stored in the board's own bytes.
        self.assertEqual(door.read_file("wscrib.dat")[:9], b"JOS\x82 NI\xa4O")


if __name__ == "__main__":
    unittest.main()
