"""The telnet of the BBS host and of the test callers (tools/bbs_host.py): the tests of the
door's telnet lean on it, so it is held to the same rules as the door's own."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from bbs_host import (BINARY, DO, DONT, ECHO, IAC, NAWS, SB, SE, SGA, WILL,  # noqa: E402
                      WONT, Telnet, bbs_telnet)

# Commands and subnegotiations among the data: IAC IAC is 255, CR NUL and CR LF are CR.
STREAM = (b"ab" + bytes([IAC, WILL, SGA]) + b"c\r\x00d\r\ne" + bytes([IAC, IAC]) + b"f"
          + bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]) + b"g"
          + bytes([IAC, SB, 24, 0]) + b"XTERM" + bytes([IAC, IAC, IAC, SE]) + b"\r"
          + bytes([IAC, 241]) + b"h\rx")
DATA = b"abc\rd\re\xfffg\rh\rx"


def client():
    return Telnet(local=(SGA, BINARY, NAWS), remote=(ECHO, SGA, BINARY), keys=False)


def converse(one, other, first):
    """Passes replies between two sides until they fall silent; how many messages went."""
    messages = 0
    to_other = first
    while to_other:
        messages += 1
        if messages > 20:
            raise AssertionError("the negotiation loops")
        _, to_one = other.receive(to_other)
        if not to_one:
            break
        messages += 1
        _, to_other = one.receive(to_one)
    return messages


class HostTelnet(unittest.TestCase):
    def test_the_stream_split_at_every_byte_gives_the_same_data(self):
        whole, _ = bbs_telnet().receive(STREAM)
        self.assertEqual(whole, DATA)
        for cut in range(1, len(STREAM)):
            telnet = bbs_telnet()
            first, _ = telnet.receive(STREAM[:cut])
            rest, _ = telnet.receive(STREAM[cut:])
            self.assertEqual(first + rest, DATA, "cut at %d" % cut)
        telnet = bbs_telnet()
        self.assertEqual(b"".join(telnet.receive(bytes([b]))[0] for b in STREAM), DATA)
        self.assertEqual(telnet.window, (80, 25))

    def test_the_offers_settle_once_with_a_willing_client(self):
        host, caller = bbs_telnet(), client()
        converse(host, caller, host.offer())
        for option in (ECHO, SGA, BINARY):
            self.assertTrue(host.enabled(option), option)
        for option in (SGA, BINARY, NAWS):
            self.assertTrue(host.enabled(option, remote=True), option)
        # Offered again, an option already on is not answered.
        self.assertEqual(caller.receive(bytes([IAC, WILL, ECHO]))[1], b"")

    def test_a_client_refusing_everything_is_answered_once(self):
        host, caller = bbs_telnet(), Telnet()
        converse(host, caller, host.offer())
        self.assertFalse(any(host.enabled(o) or host.enabled(o, remote=True)
                             for o in (ECHO, SGA, BINARY, NAWS)))
        # Unknown options are refused; a refusal of something off is not answered.
        self.assertEqual(host.receive(bytes([IAC, DO, 24]))[1], bytes([IAC, WONT, 24]))
        self.assertEqual(host.receive(bytes([IAC, WILL, 24]))[1], bytes([IAC, DONT, 24]))
        self.assertEqual(host.receive(bytes([IAC, DONT, 24]))[1], b"")

    def test_a_caller_keeps_the_line_ends_it_is_sent(self):
        caller = client()
        self.assertEqual(caller.receive(b"one\r\ntwo\r\x00\r\n")[0], b"one\r\ntwo\r\x00\r\n")

    def test_255_is_doubled_on_the_way_out(self):
        self.assertEqual(Telnet.send(b"a\xffb\xff\xff"), b"a\xff\xffb\xff\xff\xff\xff")


if __name__ == "__main__":
    unittest.main()
