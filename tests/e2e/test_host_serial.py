"""Real telnet callers through a BBS host that bridges them to a pseudo-terminal linked as COM1,
as sysops run doors that know only a serial line: the host does the telnet, the door reads
DORINFO1.DEF and its line is a plain serial port."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from host_session import HostSessions, config  # noqa: E402


class SerialBridge(HostSessions):
    style = "serial"
    config_text = config("DORINFO: DORINFO1.DEF")

    def test_netkit_telnet(self):
        self.whole_session("netkit telnet")

    def test_inetutils_telnet(self):
        self.whole_session("inetutils telnet")

    def test_plink(self):
        self.whole_session("plink")


if __name__ == "__main__":
    unittest.main()
