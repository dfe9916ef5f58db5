"""The standalone telnet board as a source install sets it up (cmake --install under a prefix of
its own): systemd-socket-activate --accept --inetd runs the installed service's command line for
each caller, with the connection as its standard input and output (`/telnet`), in one data folder
with the installed configuration (MULTINODE) and texts. Real telnet clients call it: eight at
once, each saving messages in a loop, and then callers who hang up in the editor and at the
prompts. Every message is saved once, the board stays sound, and a caller who hangs up leaves
the board, the user file and every other file as they were. The installed inetd line and units
name the installed door."""

import os
import glob
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (BIN, Caller, MENU_PROMPT, PAGE_PROMPT, SAVE_PROMPT,  # noqa: E402
                     check_board, free_port, spawn_in_pty)
from host_session import CLIENTS  # noqa: E402
from test_ssh_callers import TOP_EDGE, Tmux  # noqa: E402

TIMEOUT = 90
CALLERS = 8
MESSAGES = 4


PREFIX = None


def setUpModule():
    # The built tree installed as a sysop installs it from source.
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="wallscrib-prefix-")
    subprocess.run(["cmake", "--install", os.path.dirname(BIN), "--prefix", PREFIX], check=True,
                   stdout=subprocess.DEVNULL)


def tearDownModule():
    shutil.rmtree(PREFIX, True)


def installed(*path):
    return os.path.join(PREFIX, *path)


def unit_key(unit, key):
    """The value of `key` in an installed unit."""
    with open(installed("lib", "systemd", "system", unit)) as f:
        return re.search(r"^%s=(.*)$" % key, f.read(), re.M).group(1)


def inetd_line():
    """The installed inetd line's fields: service, socket type, protocol, wait, user, server
    and its arguments."""
    with open(installed("share", "doc", "wallscrib", "examples", "inetd.conf")) as f:
        return [line.split() for line in f if not line.startswith("#")][0]


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


class SocketActivation(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-activated-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        # The configuration and texts the sysop copies into the data folder.
        shutil.copy(installed("share", "wallscrib", "telnet-board", "wallscrib.cfg"), self.folder)
        for text in glob.glob(installed("share", "wallscrib", "wsc*")):
            shutil.copy(text, self.folder)
        self.log_path = os.path.join(self.folder, "activate.log")

    def listen(self, *command, cwd=None):
        """systemd-socket-activate on a free loopback port, running `command` for each caller
        (the installed service's command line unless given); the port."""
        command = list(command) or shlex.split(unit_key("wallscrib@.service", "ExecStart"))
        for _ in range(5):
            port = free_port()
            log = open(self.log_path, "a")
            self.addCleanup(log.close)
            process = subprocess.Popen(
                ["systemd-socket-activate", "--accept", "--inetd", "-l", "127.0.0.1:%d" % port]
                + command, cwd=cwd or self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=log)
            self.addCleanup(stop, process)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process.poll() is None:
                if "Listening on 127.0.0.1:%d" % port in self.log():
                    self.port = port
                    return port
                time.sleep(0.02)
            stop(process)  # the port was taken meanwhile: another
        raise AssertionError("systemd-socket-activate never listened:\n" + self.log())

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def exit_codes(self):
        return [int(code) for code in re.findall(r"died with code (\d+)", self.log())]

    def wait_for_exits(self, count):
        deadline = time.monotonic() + TIMEOUT
        while len(self.exit_codes()) < count:
            if time.monotonic() > deadline:
                raise AssertionError("%d doors ended, not %d:\n%s"
                                     % (len(self.exit_codes()), count, self.log()))
            time.sleep(0.05)
        return self.exit_codes()

    def caller(self, client):
        """A real telnet client calling the board; its process and the caller at the login,
        the terminal's answer to the door's ANSI probe given."""
        process, screen = spawn_in_pty(CLIENTS[client](self.port))
        self.addCleanup(stop, process)
        self.addCleanup(screen.close)
        caller = Caller(screen)
        caller.answer(b"\x1b[6n", b"\x1b[1;1R", TIMEOUT)
        return process, caller

    def files(self):
        state = {}
        for name in sorted(os.listdir(self.folder)):
            if name != "activate.log":
                with open(os.path.join(self.folder, name), "rb") as f:
                    state[name] = f.read()
        return state

    def users(self):
        data = self.files()["wscrib.dat"]
        return [data[i:i + 64].split(b"\0")[0].decode() for i in range(0, len(data) - 76, 77)]

    def callers_saving_in_a_loop(self):
        clients = sorted(CLIENTS)
        errors = []

        def call(n):
            try:
                _, caller = self.caller(clients[n % len(clients)])
                caller.login_new("caller %d" % n, "pw%d" % n)
                for m in range(MESSAGES):
                    caller.write_message(["caller %d message %d" % (n, m), "line two"],
                                         timeout=TIMEOUT)
                caller.leave()
                caller.expect(b"Exiting.... Please wait. ", TIMEOUT)
            except Exception as error:  # reported by the test's thread
                errors.append(error)
        threads = [threading.Thread(target=call, args=(n,)) for n in range(CALLERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if errors:
            raise errors[0]
        self.assertEqual(self.wait_for_exits(CALLERS), [0] * CALLERS)

    def test_eight_callers_at_once_save_every_message_once(self):
        self.listen()
        self.callers_saving_in_a_loop()
        messages = check_board(self, self.files()["wscrib.brd"])
        self.assertEqual(sorted(tuple(body) for _, body in messages),
                         sorted(("caller %d message %d" % (n, m), "line two")
                                for n in range(CALLERS) for m in range(MESSAGES)))
        self.assertEqual(sorted(self.users()), sorted("CALLER %d" % n for n in range(CALLERS)))
        self.assertEqual([name for name in self.files() if name.endswith(".tmp")], [])

    def test_a_utf8_terminal_is_sent_utf8_and_the_letters_it_types_are_kept(self):
        # The shipped configuration leaves the character set to be asked of each terminal: a
        # telnet client in a UTF-8 terminal answers as one.
        self.listen()
        home = tempfile.mkdtemp(prefix="wallscrib-pane-")
        self.addCleanup(shutil.rmtree, home, True)
        tmux = Tmux(home, " ".join(CLIENTS["netkit telnet"](self.port)))
        self.addCleanup(tmux.close)
        caller = Caller(tmux.pipe)
        caller.login_new("utf8 caller", "pw")
        caller.expect(MENU_PROMPT, TIMEOUT)
        self.assertIn(TOP_EDGE.encode(), caller.pipe.since(0))
        self.assertIn(TOP_EDGE, tmux.rows())
        caller.send("w\r")
        caller.answer(b" 1) ", "Caf\u00e9 cr\u00e8me, 5\u20ac\r", TIMEOUT)
        caller.answer(b" 2) ", "/s\r", TIMEOUT)
        caller.finish_save()
        caller.leave()
        caller.expect(b"Exiting.... Please wait. ", TIMEOUT)
        self.assertEqual(self.wait_for_exits(1), [0])
        # Stored in code page 437, the euro sign the board lacks as "?".
        messages = check_board(self, self.files()["wscrib.brd"])
        self.assertEqual([body for _, body in messages], [["Caf\x82 cr\x8ame, 5?"]])

    def test_callers_who_hang_up_leave_the_board_as_it_was(self):
        # A board with messages and callers on it, then one caller for each place to hang up.
        self.listen()
        _, caller = self.caller("inetutils telnet")
        caller.login_new("writer", "pw")
        # Longer than a page, so that a reading stops at a page prompt.
        caller.write_message(["a message that stays, line %d" % n for n in range(30)])
        caller.leave()
        self.assertEqual(self.wait_for_exits(1), [0])
        before = self.files()

        def at_the_name_prompt(caller):
            caller.expect("Please enter your name(or <E>xit) - ", TIMEOUT)

        def at_the_password_prompt(caller):
            caller.answer("Please enter your name(or <E>xit) - ", "writer\r", TIMEOUT)
            caller.expect("Enter your password - ", TIMEOUT)

        def at_the_main_menu(caller):
            caller.login_known("writer", "pw")
            caller.expect(MENU_PROMPT, TIMEOUT)

        def in_the_editor(caller):
            caller.login_known("writer", "pw")
            caller.menu("w")
            caller.answer(b" 1) ", "a line never saved\r", TIMEOUT)
            caller.answer(b" 2) ", "half a li", TIMEOUT)

        def at_the_save_question(caller):
            caller.login_known("writer", "pw")
            caller.start_message(["a message never saved"])
            caller.expect(SAVE_PROMPT, TIMEOUT)

        def at_a_page_prompt(caller):
            caller.login_known("writer", "pw")
            caller.menu("r")
            caller.expect(PAGE_PROMPT, TIMEOUT)

        places = [at_the_name_prompt, at_the_password_prompt, at_the_main_menu, in_the_editor,
                  at_the_save_question, at_a_page_prompt]
        clients = sorted(CLIENTS)
        for n, place in enumerate(places):
            with self.subTest(place.__name__):
                process, caller = self.caller(clients[n % len(clients)])
                place(caller)
                process.send_signal(signal.SIGKILL)  # the caller's line goes dead
                codes = self.wait_for_exits(2 + n)
                self.assertEqual(codes[-1], 1, "a hang-up is carrier loss")
                # Nothing is left behind, not even the work file of a caller who hangs up in
                # the editor.
                self.assertEqual(self.files(), before)

    def test_the_inetd_line_runs_the_installed_door_in_its_data_folder(self):
        service, kind, protocol, wait, user, starter, name = inetd_line()
        self.assertEqual((service, kind, protocol, wait, user, starter, name),
                         ("telnet", "stream", "tcp", "nowait", "wallscrib",
                          installed("libexec", "wallscrib", "wallscrib-telnet"),
                          "wallscrib-telnet"))
        # inetd starts it elsewhere and hands the connection over as standard error too.
        self.listen("-E", "WALLSCRIB_DATA=" + self.folder,
                    "/bin/sh", "-c", 'exec "$0" 2>&1', starter, cwd="/")
        _, caller = self.caller("netkit telnet")
        caller.login_new("first caller", "pw")
        caller.leave()
        caller.expect(b"Exiting.... Please wait. ", TIMEOUT)
        self.assertEqual(self.wait_for_exits(1), [0])
        self.assertEqual(self.users(), ["FIRST CALLER"])

    def test_the_installed_units_are_sound_and_run_the_installed_door(self):
        self.assertEqual(unit_key("wallscrib@.service", "ExecStart"),
                         installed("bin", "wallscrib") + " /telnet wallscrib.cfg")
        # It also looks for the manual page they name, installed under the prefix too.
        result = subprocess.run(["systemd-analyze", "verify", "wallscrib.socket",
                                 "wallscrib@.service"], cwd=installed("lib", "systemd", "system"),
                                env=dict(os.environ, MANPATH=installed("share", "man")),
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
