"""Waiting for callers: the door initialises a (simulated) Hayes modem, answers a ring and serves
the caller who connects."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from harness import Caller, Door, MENU_PROMPT, config  # noqa: E402
from hayes_modem import HayesModem  # noqa: E402


def attach_modem(door, modem=None, **options):
    """Feeds what the door sends to a modem simulator (`modem`, or one made with `options`) until
    it has connected."""
    modem = modem or HayesModem(door.line.master, **options)

    def pump():
        seen = 0
        while not modem.connected.is_set() and door.process.poll() is None:
            data = door.line.since(seen)
            seen += len(data)
            if data:
                modem.feed(data)
            time.sleep(0.01)

    threading.Thread(target=pump, daemon=True).start()
    return modem


class RingsAfterOk(HayesModem):
    """A call that never connects, ringing as soon as the modem has said OK: the ring comes while
    the door still pauses after its init string, just after it last looked at its screen."""

    def __init__(self, master):
        super().__init__(master, answers=False)
        self.answered_at = []

    def _command(self, line):
        super()._command(line)
        upper = line.upper()
        if upper.startswith(b"ATA"):
            self.answered_at.append(time.monotonic())
        elif upper.startswith(b"AT"):
            self.ring()


class WaitForCallers(unittest.TestCase):
    def test_answers_a_ring_and_serves_the_caller(self):
        door = Door(["/wfc", "wallscrib.cfg"],
                    config("PORT: 1", "BAUD: 2400", "INITSTRING: ATZ", "ANSWERSTRING: ATA"))
        self.addCleanup(door.close)
        modem = attach_modem(door, speed=2400, connect_trailer="/ARQ")
        door.line.read_until(b"ATZ\r", timeout=20)
        door.wait_screen("Ok")
        modem.ring()
        self.assertTrue(modem.connected.wait(20), modem.commands)
        self.assertIn("ATA", modem.commands)
        caller = Caller(door.line)
        caller.mark = door.line.mark()
        # The door probes the caller's terminal for ANSI: answer with a cursor report.
        caller.expect(b"\x1b[6n")
        caller.send(b"\x1b[1;1R")
        caller.login_new("ANNE CALLER", "secret")
        caller.expect(MENU_PROMPT)
        door.wait_screen("ANNE CALLER")
        door.wait_screen("2400N81")
        caller.send("e\r")
        self.assertEqual(door.wait_exit(), 0)

    def test_a_silent_modem_gives_up_with_exit_code_1(self):
        # 25 idle cycles of about a second each: run the door's clock twenty times faster.
        door = Door(["/wfc", "wallscrib.cfg"], config("PORT: 1", "BAUD: 2400", "INITSTRING: ATZ"),
                    faketime="+0 x20")
        self.addCleanup(door.close)
        attach_modem(door, silent=True)
        self.assertEqual(door.wait_exit(timeout=60), 1)
        door.wait_screen("No response from modem!!")

    def test_each_ring_answered_waits_its_minute_for_connect(self):
        # A minute is three seconds at twenty times the speed; the console shows the answer at
        # once and "No Carrier." only when the minute is out, ring after ring.
        door = Door(["/wfc", "wallscrib.cfg"],
                    config("PORT: 1", "BAUD: 2400", "INITSTRING: ATZ", "ANSWERSTRING: ATA"),
                    faketime="+0 x20")
        self.addCleanup(door.close)
        modem = attach_modem(door, modem=RingsAfterOk(door.line.master))
        seen = 0
        for ring in range(4):
            seen = door.console.read_until(b"Answering.......", after=seen)
            shown = time.monotonic()
            seen = door.console.read_until(b"No Carrier. ", after=seen)
            ended = time.monotonic()
            self.assertEqual(len(modem.answered_at), ring + 1)
            self.assertLess(shown - modem.answered_at[ring], 1.0, ring)
            self.assertGreater(ended - shown, 2.0, ring)


if __name__ == "__main__":
    unittest.main()
