"""Real telnet callers through a BBS host that bridges them to a pseudo-terminal linked as COM1,
as sysops run doors that know only a serial line: the host does the telnet, the door reads
DORINFO1.DEF and its line is a plain serial port."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from host_session import EveryClient, HostSessions, config  # noqa: E402


class SerialBridge(EveryClient, HostSessions):
    style = "serial"
    config_text = config("DORINFO: DORINFO1.DEF", "SYSOPSECURITY: 10")


if __name__ == "__main__":
    unittest.main()
