"""Real telnet callers through a BBS host that does the telnet itself and connects the caller to
the door's standard input and output over a pseudo-terminal (`/stdio`)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from host_session import EveryClient, HostSessions, config  # noqa: E402


class StandardIO(EveryClient, HostSessions):
    style = "stdio"


class StandardIOWithDorinfo(HostSessions):
    """The host writes DORINFO1.DEF instead: its COM port line is not used."""

    style = "stdio"
    config_text = config("DORINFO: DORINFO1.DEF", "SYSOPSECURITY: 10")
    host_options = ["--dropfile-format", "dorinfo"]

    def test_inetutils_telnet(self):
        self.whole_session("inetutils telnet")



class StandardIOWithNoHandle(HostSessions):
    """The host writes -1 on DOOR32.SYS's handle line, as ENiGMA½ does in this style: the door
    does not read that line."""

    style = "stdio"
    host_options = ["--no-handle"]

    def test_inetutils_telnet(self):
        self.whole_session("inetutils telnet")


if __name__ == "__main__":
    unittest.main()
