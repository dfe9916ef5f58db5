"""Real telnet callers handed to the door as a BBS does with DOOR32.SYS: comm type 2 and the
number of the caller's socket, which the door inherits and speaks telnet on itself."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from host_session import EveryClient, HostSessions  # noqa: E402


class InheritedSocket(EveryClient, HostSessions):
    style = "door32"

    def test_the_handle_is_the_callers_name_when_given(self):
        self.whole_session("inetutils telnet", "--alias", "Johnny B", name="JOHNNY B")

    def test_a_drop_file_with_lines_ending_in_lf_alone(self):
        self.whole_session("netkit telnet", "--lf")


if __name__ == "__main__":
    unittest.main()
