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
from harness import BIN, SOURCE, Caller, Door, config, dropfile  # noqa: E402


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

    def test_version_is_the_projects_version_and_its_licence(self):
        code, out, err = self.run_at_a_terminal("--version")
        self.assertEqual((code, err), (0, ""))
        first, rest = out.split("\n", 1)
        self.assertEqual(first, "wallscrib %s" % project_version())
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            copyright = f.read().splitlines()[2]
        self.assertTrue(rest.startswith(copyright + "\n"), rest)
        self.assertIn("MIT licence", rest)


class SetupCheck(unittest.TestCase):
    """/check on the bundled setup and on a port that does not open: the report on standard
    output, the exit code, and nothing in the folder or the terminal changed."""

    def run_check(self, folder, *args):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        modes = termios.tcgetattr(slave)
        before = {name: os.lstat(os.path.join(folder, name)) for name in os.listdir(folder)}
        done = subprocess.run([BIN] + list(args), cwd=folder, stdin=slave, capture_output=True,
                              env=dict(os.environ, TERM="xterm"), timeout=10)
        self.assertEqual(termios.tcgetattr(slave), modes)
        after = {name: os.lstat(os.path.join(folder, name)) for name in os.listdir(folder)}
        self.assertEqual(after.keys(), before.keys())
        for name, info in before.items():
            self.assertEqual((after[name].st_mtime_ns, after[name].st_size),
                             (info.st_mtime_ns, info.st_size), name)
        self.assertEqual(done.stderr, b"")
        return done.returncode, done.stdout.decode()

    def folder_with_assets(self):
        folder = tempfile.mkdtemp(prefix="wallscrib-check-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        for name in os.listdir(os.path.join(SOURCE, "assets")):
            shutil.copy(os.path.join(SOURCE, "assets", name), folder)
        return folder

    def test_the_sample_setup_would_start(self):
        folder = self.folder_with_assets()
        code, out = self.run_check(folder, "/check", "wallscrib.cfg")
        self.assertEqual(code, 0, out)
        with open(os.path.join(folder, "wallscrib.cfg")) as f:
            number = f.read().splitlines().index("LOCAL") + 1
        self.assertIn("  line %d: LOCAL\n      sets: a local session at the console\n" % number,
                      out)
        self.assertTrue(out.endswith("Nothing would stop a session from starting.\n"), out)

    def test_a_port_that_does_not_open_would_stop_a_session(self):
        folder = self.folder_with_assets()
        with open(os.path.join(folder, "node1.cfg"), "w") as f:
            f.write(config("PORT: 1", "BAUD: 2400"))
        os.symlink("/nonexistent/ttyUSB7", os.path.join(folder, "COM1"))
        code, out = self.run_check(folder, "/Check", "/local", os.path.join(folder, "node1.cfg"))
        self.assertEqual(code, 1, out)
        self.assertTrue(out.endswith("A session would not start:\n  Failure opening comm port!! "
                                     "COM1 is ./COM1 -> /nonexistent/ttyUSB7: No such file or "
                                     "directory\n"), out)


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

    def test_paths_longer_than_a_configuration_line_reach_the_menu(self):
        """A configuration file 150 characters deep, naming a drop file whose path fills more
        than the 198 characters of a configuration line: both are read whole, and the session
        reaches the menu, for which the board's keys are read again from the same path."""
        folder = tempfile.mkdtemp(prefix="wallscrib-cfg-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        config_path = os.path.join("c" * 139, "node1.cfg")
        drop_path = os.path.join("d" * 200, "e" * 100, "DORINFO1.DEF")
        self.assertEqual(len(config_path), 149)
        for path, text in ((config_path, config("DORINFO: " + drop_path, "PORT: 1", "BAUD: 2400")),
                           (drop_path, dropfile())):
            os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(folder, path), "w", newline="") as f:
                f.write(text)
        for args in ([config_path], ["/local", os.path.join(folder, config_path)]):
            with self.subTest(args=args):
                door = Door(args, "", folder=folder)
                self.addCleanup(door.close)
                caller = Caller(door.line)
                caller.pass_intro()
                caller.menu("e")
                self.assertEqual(door.wait_exit(), 0)
                door.close()


if __name__ == "__main__":
    unittest.main()
