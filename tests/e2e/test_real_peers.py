"""The door with callers and modems that are real software: telnet through ser2net, minicom in
tmux, and a telnet caller handed over by the modem simulator in wait-for-callers mode."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (Caller, Door, MENU_PROMPT, SOURCE, config, dropfile, free_port,  # noqa: E402
                     socat_pair, spawn_in_pty, wait_for_path)

BBS = config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()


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

    def test_telnet_caller_through_ser2net(self):
        self.started(socat_pair(os.path.join(self.folder, "COM1"),
                                os.path.join(self.folder, "ser")))
        port = free_port()
        yaml = ("connection: &door\n"
                "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                "  connector: serialdev,%s,2400n81,local\n"
                "  options:\n    kickolduser: true\n" % (port, os.path.join(self.folder, "ser")))
        with open(os.path.join(self.folder, "ser2net.yaml"), "w") as f:
            f.write(yaml)
        self.started(subprocess.Popen(["ser2net", "-n", "-u", "-c",
                                       os.path.join(self.folder, "ser2net.yaml")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        # The caller dials in first; the BBS then hands the line to the door.
        telnet, screen = spawn_in_pty(["telnet", "-8", "-E", "127.0.0.1", str(port)])
        self.started(telnet)
        self.addCleanup(screen.close)
        screen.read_until(b"Connected to", timeout=20)
        door = self.door(["wallscrib.cfg"], BBS, dropfile=dropfile())
        caller = Caller(screen)
        caller.expect(b"ver. 1.0")
        caller.expect(MENU_PROMPT)
        self.assertIn(b"\xba", screen.since(0))  # the double-line frame reaches the caller
        caller.send("e\r")
        caller.expect(b"Exiting.... Please wait. ")
        self.assertEqual(door.wait_exit(), 0)

    def test_minicom_in_tmux_shows_the_boxes_and_a_message(self):
        with open(os.path.join(self.folder, "wscrib.brd"), "wb") as f:
            for text in ["[COMMENT][FC10]New Author: ",
                         " [FC10]Message# [FC11]1  [FC10]Line# [FC11]1[FC15]",
                         "Greetings from [FC14]minicom[FC15] land",
                         "[FC09]-------------------------[COMMENT]1"]:
                f.write(text.encode().ljust(80, b"\0"))
        self.started(socat_pair(os.path.join(self.folder, "COM1"),
                                os.path.join(self.folder, "modem")))
        session = "wallscrib%d" % os.getpid()
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "80", "-y", "26",
                        "minicom -D %s -b 2400 -o -c on" % os.path.join(self.folder, "modem")],
                       check=True, env=dict(os.environ, TERM="xterm"))
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", session])

        def pane():
            return subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                  capture_output=True, text=True).stdout

        def wait_pane(text, timeout=30):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if text in pane():
                    return pane()
                time.sleep(0.1)
            self.fail("%r not on minicom's screen:\n%s" % (text, pane()))

        time.sleep(1)
        door = self.door(["wallscrib.cfg"], BBS, dropfile=dropfile())
        title = wait_pane("ver. 1.0")
        self.assertIn("Wallscrib!", title)
        menu = wait_pane("Enter a command - ")
        self.assertIn("Main Menu", menu)
        self.assertIn("<R> Read all messages", menu)
        subprocess.run(["tmux", "send-keys", "-t", session, "r", "Enter"], check=True)
        shown = wait_pane("Write to the board? (y/N) - ")
        self.assertIn("Greetings from minicom land", shown)
        self.assertIn("Message# 1  Line# 1", shown)
        subprocess.run(["tmux", "send-keys", "-t", session, "n", "Enter"], check=True)
        wait_pane("Enter a command - ")
        subprocess.run(["tmux", "send-keys", "-t", session, "e", "Enter"], check=True)
        self.assertEqual(door.wait_exit(), 0)

    def test_wait_for_callers_hands_over_a_telnet_caller(self):
        port = free_port()
        modem = self.started(subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tools", "hayes_modem.py"), "--link",
             os.path.join(self.folder, "COM1"), "--listen", str(port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for_path(os.path.join(self.folder, "COM1"))
        door = self.door(["/wfc", "wallscrib.cfg"],
                         config("PORT: 1", "BAUD: 2400", "INITSTRING: ATZ", "ANSWERSTRING: ATA"))
        door.wait_screen("Ok")
        telnet, screen = spawn_in_pty(["telnet", "-8", "-E", "127.0.0.1", str(port)])
        self.started(telnet)
        self.addCleanup(screen.close)
        caller = Caller(screen)
        caller.expect(b"\x1b[6n", timeout=30)
        caller.send(b"\x1b[1;1R")
        caller.login_new("telnet caller", "pw")
        caller.expect(MENU_PROMPT)
        caller.send("e\r")
        self.assertEqual(door.wait_exit(), 0)
        self.assertIsNone(modem.poll())


if __name__ == "__main__":
    unittest.main()
