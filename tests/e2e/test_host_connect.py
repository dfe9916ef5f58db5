"""Real telnet callers through a BBS host that does the telnet itself, opens a temporary
loopback listener and puts its port on the door's command line (`/connect:PORT`); the door
connects back and exchanges the caller's raw bytes there."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from host_session import EveryClient, HostSessions  # noqa: E402


class ConnectBack(EveryClient, HostSessions):
    style = "connect"



class ConnectBackWithNoHandle(HostSessions):
    """The host writes -1 on DOOR32.SYS's handle line, as ENiGMA½ does in this style: the door
    does not read that line."""

    style = "connect"
    host_options = ["--no-handle"]

    def test_inetutils_telnet(self):
        self.whole_session("inetutils telnet")


if __name__ == "__main__":
    unittest.main()
