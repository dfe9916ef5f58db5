"""SSH callers of the standalone board: a real sshd on a loopback port, run as the current user
with its own host key and a configuration made from contrib/sshd-wallscrib.conf (the account,
the starter's and the door's paths put to this test's), starts contrib/wallscrib-ssh, which
runs the door with /ssh. A real ssh client in tmux calls it. sshd lets the client in by a key of
the test's; the board's own login by name and password follows. The caller registers, writes a
message, reads it and logs off; the frames reach the pane as UTF-8 box-drawing characters, the
sysop's node list shows the caller's window and follows a resize, and a second call logs in by
name and password. A door that can not start tells the SSH caller why. The tests are skipped
only when sshd can not run here at all."""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (BIN, Caller, MENU_PROMPT, SOURCE, Pipe, check_board, free_port,  # noqa: E402
                     wait_until)

SSHD = "/usr/sbin/sshd"
TIMEOUT = 60
USER = pwd.getpwuid(os.geteuid()).pw_name


# The sysop's menu as a UTF-8 terminal shows it, the whole 80 x 26 pane: the door draws no
# console of its own on the caller's terminal.
def framed(content):
    return " " * 26 + "\u2551" + content + "\u2551"


def menu_item(key, text):
    return framed(" <" + key + text)


TOP_EDGE = " " * 26 + "\u2554" + "\u2550" * 24 + "\u2557"
BLANK_ROW = framed(" " * 24)
MENU_PANE = [
    " " * 26 + "       Wallscrib!", TOP_EDGE, framed("       Main Menu        "), BLANK_ROW,
    menu_item("I", "> Instructions       "), BLANK_ROW,
    menu_item("R", "> Read all messages  "), menu_item("N", "> New messages       "),
    menu_item("G", "> Go to line #...    "), menu_item("S", "> Search for message "), BLANK_ROW,
    menu_item("W", "> Write to the board "), BLANK_ROW,
    menu_item("E", "> Exit Wallscrib!    "), BLANK_ROW, framed("     SysOp Options      "),
    menu_item("M", ">essage Edit         "), menu_item("C", ">opy message to file "),
    " " * 26 + "\u255a" + "\u2550" * 24 + "\u255d", " " * 27 + "You have 45 minutes left",
    " " * 31 + "Enter a command -"] + [""] * 5


def sshd_unusable():
    """Why sshd can not run here at all, or None."""
    if not os.access(SSHD, os.X_OK) or shutil.which("ssh") is None:
        return "openssh-server and openssh-client are not installed"
    if os.geteuid() == 0:
        # Root's sshd wants its privilege-separation folder, which its package's service makes.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    return None


class PanePipe(Pipe):
    """What a tmux pane's program writes, as tmux reads it (pipe-pane through a FIFO), with the
    caller's keys typed into the pane."""

    def __init__(self, tmux, fifo):
        self.tmux = tmux
        super().__init__(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))

    def send(self, data):
        if isinstance(data, bytes):
            data = data.decode("latin-1")
        for i, part in enumerate(data.split("\r")):
            if i > 0:
                self.tmux.run("send-keys", "Enter")
            if part:
                self.tmux.run("send-keys", "-l", part)


class Tmux:
    """A private tmux server with one UTF-8 pane of 80 x 26 running `command` once told to."""

    def __init__(self, folder, command):
        self.socket = os.path.join(folder, "tmux.socket")
        self.env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=folder)
        fifo = os.path.join(folder, "pane.fifo")
        os.mkfifo(fifo)
        # The pane waits for a line before it calls, so nothing it shows is missed.
        self.run("new-session", "-d", "-x", "80", "-y", "26", "read go; exec " + command)
        self.run("pipe-pane", "-O", "cat > " + fifo)
        self.pipe = PanePipe(self, fifo)
        self.pipe.send("\r")

    def run(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket, "-f", "/dev/null"] + list(args),
                              check=True, capture_output=True, text=True, env=self.env).stdout

    def rows(self):
        return [row.rstrip() for row in self.run("capture-pane", "-p").split("\n")[:26]]

    def alive(self):
        return subprocess.run(["tmux", "-S", self.socket, "has-session"], capture_output=True,
                              env=self.env).returncode == 0

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       env=self.env)
        self.pipe.close()


class SshCallers(unittest.TestCase):
    def setUp(self):
        why = sshd_unusable()
        if why:
            self.skipTest(why)
        self.folder = tempfile.mkdtemp(prefix="wallscrib-ssh-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.data = os.path.join(self.folder, "board")
        os.mkdir(self.data)
        # The shipped telnet board's configuration; UTF-8 for a terminal that shows it.
        with open(os.path.join(SOURCE, "contrib", "wallscrib.cfg")) as f:
            cfg = f.read()
        with open(os.path.join(self.data, "wallscrib.cfg"), "w") as f:
            f.write(cfg + "CHARSET: AUTO\n")
        for name in ("wscintro.txt", "wscintro.ani", "wscins.txt", "wschelp.txt"):
            shutil.copy(os.path.join(SOURCE, "assets", name), self.data)
        self.key = os.path.join(self.folder, "caller_key")
        for key in (self.key, os.path.join(self.folder, "host_key")):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        self.start_sshd()

    def sshd_config(self, port):
        with open(os.path.join(SOURCE, "contrib", "sshd-wallscrib.conf")) as f:
            snippet = f.read()
        starter = os.path.join(SOURCE, "contrib", "wallscrib-ssh")
        for shipped, here in (("Match User wallscrib\n", "Match User %s\n" % USER),
                              ("/usr/local/bin/wallscrib-ssh", starter),
                              ("/usr/local/bin/wallscrib", BIN),
                              ("/var/lib/wallscrib", self.data)):
            self.assertIn(shipped, snippet)
            snippet = snippet.replace(shipped, here)
        return ("ListenAddress 127.0.0.1:%d\n" % port
                + "HostKey %s/host_key\n" % self.folder
                + "PidFile none\nUsePAM no\nStrictModes no\nPubkeyAuthentication yes\n"
                + "AuthorizedKeysFile %s.pub\n" % self.key
                + "PermitRootLogin prohibit-password\n"
                + snippet)

    def start_sshd(self):
        config = os.path.join(self.folder, "sshd_config")
        for _ in range(5):
            self.port = free_port()
            with open(config, "w") as f:
                f.write(self.sshd_config(self.port))
            log = os.path.join(self.folder, "sshd.log")
            with open(log, "w") as output:
                sshd = subprocess.Popen([SSHD, "-D", "-e", "-f", config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=output)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and sshd.poll() is None:
                with open(log) as f:
                    if "Server listening on 127.0.0.1 port %d" % self.port in f.read():
                        self.addCleanup(self.stop, sshd)
                        return
                time.sleep(0.05)
            self.stop(sshd)
            with open(log) as f:
                text = f.read()
            if "Address already in use" not in text:
                raise AssertionError("sshd did not start:\n" + text)
        raise AssertionError("sshd found no free port")

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            process.wait(10)

    def call(self):
        """A real ssh client in tmux calling the board: the pane, and the caller on what it
        shows."""
        command = ("ssh -tt -F /dev/null -i %s -p %d -o StrictHostKeyChecking=no "
                   "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR %s@127.0.0.1"
                   % (self.key, self.port, USER))
        tmux = Tmux(tempfile.mkdtemp(dir=self.folder), command)
        self.addCleanup(tmux.close)
        return tmux, Caller(tmux.pipe)

    def nodes(self):
        done = subprocess.run([BIN, "/nodes", "wallscrib.cfg"], cwd=self.data,
                              capture_output=True, text=True, timeout=30)
        return done.stdout

    def test_a_caller_registers_writes_reads_and_logs_off_in_utf8(self):
        tmux, caller = self.call()
        caller.login_new("Ann Sysop", "secret")
        caller.expect(MENU_PROMPT, TIMEOUT)
        # The frames came as UTF-8 and the pane shows them as box-drawing characters; the first
        # caller to register on a board of its own is the sysop.
        self.assertIn(TOP_EDGE.encode(), caller.pipe.since(0))
        self.assertEqual(tmux.rows(), MENU_PANE)
        # The sysop's node list shows the caller's terminal window, and follows a resize.
        wait_until(lambda: "window 80x26" in self.nodes(),
                   "the window is not listed:\n" + self.nodes())
        tmux.run("resize-window", "-x", "100", "-y", "30")
        wait_until(lambda: "window 100x30" in self.nodes(),
                   "the resize is not listed:\n" + self.nodes())
        tmux.run("resize-window", "-x", "80", "-y", "26")

        caller.send("w\r")
        caller.answer(b" 1) ", "Greetings over SSH\r")
        caller.answer(b" 2) ", "/s\r")
        caller.finish_save()
        caller.menu("r")
        caller.expect(b"Greetings over SSH", TIMEOUT)
        caller.answer(b"  Write to the board? (y/N) - ", "n\r")
        caller.leave()
        caller.expect(b"Exiting.... Please wait. ", TIMEOUT)
        # The door ends the session, and the client with it.
        wait_until(lambda: not tmux.alive(), "the ssh client is still connected")
        with open(os.path.join(self.data, "wscrib.brd"), "rb") as f:
            messages = check_board(self, f.read())
        self.assertEqual([body for _, body in messages], [["Greetings over SSH"]])
        with open(os.path.join(self.data, "wscrib.dat"), "rb") as f:
            self.assertEqual(f.read()[:9], b"ANN SYSOP")

        # A second call logs in by name and password.
        tmux, caller = self.call()
        caller.answer("Please enter your name(or <E>xit) - ", "ann sysop\r")
        caller.answer("Enter your password - ", "wrong\r")
        caller.expect(b"Invalid password!", TIMEOUT)
        caller.answer("Enter your password - ", "secret\r")
        caller.pass_intro()
        caller.menu("e")
        caller.expect(b"Exiting.... Please wait. ", TIMEOUT)
        wait_until(lambda: not tmux.alive(), "the ssh client is still connected")

    def test_a_door_that_can_not_start_tells_the_caller_why(self):
        os.remove(os.path.join(self.data, "wallscrib.cfg"))
        tmux, caller = self.call()
        caller.expect(b"\r\nThis door can not start: Can not open configuration file: "
                      b"wallscrib.cfg\r\n", TIMEOUT)
        wait_until(lambda: not tmux.alive(), "the ssh client is still connected")
        self.assertEqual(sorted(os.listdir(self.data)),
                         ["wschelp.txt", "wscins.txt", "wscintro.ani", "wscintro.txt"])


if __name__ == "__main__":
    unittest.main()
