"""The command line of the built program: the configuration file named by any path, switches in
any case, and --help and --version answering without touching the terminal or any file."""

import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN, SOURCE, Door, config  # noqa: E402


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(wallscrib VERSION ([0-9.]+)", f.read()).group(1)


class HelpAndVersion(unittest.TestCase):
    def run_at_a_terminal(self, *args):
        """Runs the door with a terminal as its standard input, in an empty folder; returns the
        exit code, standard output and standard error, and checks that neither the terminal's
        modes nor the folder changed."""
        folder = tempfile.mkdtemp(prefix="wallscrib-args-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        modes = termios.tcgetattr(slave)
        done = subprocess.run([BIN] + list(args), cwd=folder, stdin=slave, capture_output=True,
                              env=dict(os.environ, TERM="xterm"), timeout=10)
        self.assertEqual(termios.tcgetattr(slave), modes)
        self.assertEqual(os.listdir(folder), [])
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_help_lists_every_mode_and_exits_0(self):
        for spelling in ("--help", "--HELP"):
            with self.subTest(spelling=spelling):
                code, out, err = self.run_at_a_terminal(spelling, "wallscrib.cfg")
                self.assertEqual(code, 0)
                self.assertEqual(err, "")
                self.assertTrue(out.startswith("Usage: wallscrib "), out)
                for mode in ("/local", "/wfc", "/stdio", "/connect:PORT", "/telnet", "/check",
                             "/attach:NODE", "/nodes", "--version", "Exit codes:"):
                    self.assertIn(mode, out)

    def test_version_is_the_projects_version(self):
        code, out, err = self.run_at_a_terminal("--version")
        self.assertEqual((code, out, err), (0, "wallscrib %s\n" % project_version(), ""))


class ConfigurationPath(unittest.TestCase):
    """Each form of the name reaches the configuration file: it names a port that does not
    exist, which only a door that read it can say."""

    CONFIG = config("PORT: 5", "BAUD: 2400", "LOCAL")

    def check_reads(self, args):
        door = Door(args, self.CONFIG, com_port=False)
        self.addCleanup(door.close)
        door.wait_screen("Can not determine port!")
        self.assertEqual(door.wait_exit(), 1)

    def elsewhere(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-cfg-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        path = os.path.join(folder, "node1.cfg")
        with open(path, "w") as f:
            f.write(self.CONFIG)
        return path

    def test_absolute_path_after_local_in_capitals(self):
        self.check_reads(["/LOCAL", self.elsewhere()])

    def test_relative_path_from_the_folder(self):
        self.check_reads(["./wallscrib.cfg"])

    def test_name_before_a_switch(self):
        self.check_reads([self.elsewhere(), "/Local"])


if __name__ == "__main__":
    unittest.main()
