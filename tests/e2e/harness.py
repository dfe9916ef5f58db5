"""Runs the built door over pseudo-terminals for the end-to-end tests and benchmarks.

Door starts `wallscrib` in a fresh folder with a pseudo-terminal as its console (drawn into a
pyte screen) and, when asked, a second pseudo-terminal linked as COM1 that plays the caller's or
the modem's line. Both are drained by reader threads so the door never blocks on output.
"""

import errno
import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

import pyte

# Absolute, because each door runs in a folder of its own: a relative WALLSCRIB_BIN names the
# program from where the tests were started.
BIN = os.path.abspath(os.environ["WALLSCRIB_BIN"]) if os.environ.get("WALLSCRIB_BIN") else ""
SOURCE = os.path.abspath(os.environ.get("WALLSCRIB_SOURCE",
                                        os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
ASSETS = os.path.join(SOURCE, "assets")

MENU_PROMPT = b"Enter a command - "
WRITE_PROMPT = b"  Write to the board? (y/N) - "
SAVE_PROMPT = b"Save this message?(Y/n) - "
LOCKED = b"Files are locked! Could not save message... Press Enter - "
# The end of the reader's page prompt, with or without the back choice.
PAGE_PROMPT = b">uit - "


def wait_until(condition, what, timeout=60):
    """What `condition()` returns once it is true, looked at every 50 ms; an AssertionError
    saying `what` when it is still false after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.05)


def set_winsize(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Pipe:
    """One pseudo-terminal master, drained by a thread into `received`. A console that curses
    draws is also kept as a screen (`screen_rows` rows): curses sends only the cells that
    change, so a prompt that is already on the screen where it is shown again is not sent
    again, and its blanks may come as cursor moves."""

    def __init__(self, master, screen_rows=None):
        self.master = master
        self.received = b""
        self.lock = threading.Condition()
        self.closed = False
        # Closing wakes the drain thread at once and waits for it, so the descriptor is closed
        # only once and never while the thread may still read it: a number closed here can be
        # handed to another node's new line the moment it is free.
        self._close_lock = threading.Lock()
        self._wake_read, self._wake_write = os.pipe()
        # Cleared while the far end stops reading (a caller who no longer takes output).
        self.reading = threading.Event()
        self.reading.set()
        self.drawn = screen_rows is not None
        if self.drawn:
            self.screen = pyte.Screen(80, screen_rows)
            self.stream = pyte.ByteStream(self.screen)
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while True:
            if not self.reading.is_set():
                self.reading.wait(0.2)
                if self.closed:
                    break
                continue
            try:
                ready, _, _ = select.select([self.master, self._wake_read], [], [], 0.2)
            except (OSError, ValueError):
                break
            if self.closed:
                break
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            if not data:
                # The slave side is not open (yet or any more): keep polling gently.
                time.sleep(0.05)
                if self.closed:
                    break
                continue
            data = self.take(data)
            with self.lock:
                self.received += data
                if self.drawn:
                    self.stream.feed(data)
                self.lock.notify_all()

    def take(self, data):
        """What of the bytes read is the caller's."""
        return data

    def stop_reading(self):
        """The far end stops taking output: what the door writes piles up and then waits."""
        self.reading.clear()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        if self.closed:
            raise OSError(errno.EBADF, "the line is closed")
        os.write(self.master, data)

    def mark(self):
        with self.lock:
            return len(self.received)

    def read_until(self, data, after=0, timeout=20):
        """Waits until `data` has arrived after offset `after`; returns the offset just past it."""
        _, _, end = self.read_until_any([data], after, timeout)
        return end

    def read_until_any(self, texts, after=0, timeout=20):
        """Waits until one of `texts` has arrived after offset `after`; returns the index of the
        one that came first with the offsets of its start and just past its end."""
        texts = [t.encode("latin-1") if isinstance(t, str) else t for t in texts]
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                found = [(at, i) for i, at in ((i, self.received.find(t, after))
                                               for i, t in enumerate(texts)) if at >= 0]
                if found:
                    at, i = min(found)
                    return i, at, at + len(texts[i])
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("line: %s not received; got %r"
                                         % (" or ".join(map(repr, texts)), self.received[after:]))
                self.lock.wait(min(left, 0.2))

    def screen_text(self):
        """A drawn console's rows above the status line."""
        with self.lock:
            return self.screen.display[:-1]

    def wait_prompt(self, texts, before=None, timeout=20):
        """On a drawn console: waits until the rows above the status line differ from `before`
        (what they showed when the caller last typed, None for anything) and the screen shows
        one of `texts` just before the cursor, as a prompt waiting for its answer; returns the
        index of that text."""
        texts = [t.decode("latin-1") if isinstance(t, bytes) else t for t in texts]
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                cursor = self.screen.cursor
                row = self.screen.buffer[cursor.y]
                shown = "".join(row[x].data for x in range(cursor.x))
                for i, text in enumerate(texts):
                    if shown.endswith(text) and self.screen.display[:-1] != before:
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("console: %s not waiting for an answer; screen:\n%s"
                                         % (" or ".join(map(repr, texts)),
                                            "\n".join(self.screen.display)))
                self.lock.wait(min(left, 0.2))

    def since(self, mark):
        with self.lock:
            return self.received[mark:]

    def close(self):
        """Closes the master; later calls do nothing."""
        with self._close_lock:
            if self.closed:
                return
            self.closed = True
        os.write(self._wake_write, b"x")
        if self.thread is not threading.current_thread():
            self.thread.join()
        for fd in (self.master, self._wake_read, self._wake_write):
            try:
                os.close(fd)
            except OSError:
                pass


class TelnetPipe(Pipe):
    """A caller's telnet connection, a socket: as Pipe, with the telnet of a client taken out of
    what arrives (the door's offers answered: echo and go-ahead suppression by the door, binary
    both ways) and 255 doubled in what is sent."""

    def __init__(self, sock):
        from bbs_host import BINARY, ECHO, SGA, Telnet
        self.socket = sock
        self.telnet = Telnet(local=(SGA, BINARY), remote=(ECHO, SGA, BINARY), keys=False)
        super().__init__(sock.fileno())

    def take(self, data):
        data, replies = self.telnet.receive(data)
        if replies:
            self.socket.sendall(replies)
        return data

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.socket.sendall(self.telnet.send(data))

    def close(self):
        self.closed = True
        self.socket.close()


class Door:
    """A wallscrib process in its own folder."""

    def __init__(self, *args, **kwargs):
        try:
            self._start(*args, **kwargs)
        except BaseException:
            # A door that never started leaves no folder of its own behind.
            if getattr(self, "own_folder", False):
                shutil.rmtree(self.folder, ignore_errors=True)
            raise

    def _start(self, args, config, dropfile=None, com_port=True, folder=None, console_rows=25,
               faketime=None, copy_assets=True, env=None, file_size_limit=None, headless=False,
               dropfile_name="DORINFO1.DEF", sync_delay_us=None):
        self.folder = folder or tempfile.mkdtemp(prefix="wallscrib-e2e-")
        self.own_folder = folder is None
        # Nodes share a folder: a door starting up there must never read a file that the
        # next node's setup is still writing, so each file appears whole or not at all.
        if copy_assets:
            for name in ("wscintro.txt", "wscintro.ani", "wscins.txt", "wschelp.txt"):
                src = os.path.join(ASSETS, name)
                if os.path.exists(src) and not os.path.exists(os.path.join(self.folder, name)):
                    with open(src, "rb") as f:
                        self._put_file(name, f.read())
        self._put_file("wallscrib.cfg", config.encode("latin-1"))
        if dropfile is not None:
            self._put_file(dropfile_name, dropfile.encode("latin-1"))
        self.line = None
        self._slave_lock = threading.Lock()
        self._slave_keep = None
        slave_keep = None
        if com_port:
            master, slave = pty.openpty()
            tty_attrs = termios.tcgetattr(slave)
            tty_attrs[3] &= ~(termios.ECHO | termios.ICANON)
            termios.tcsetattr(slave, termios.TCSANOW, tty_attrs)
            link = os.path.join(self.folder, "COM1")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(os.ttyname(slave), link)
            self.line = Pipe(master)
            slave_keep = slave
        if headless:
            # No terminal for the console: the door keeps its screen to itself (the sysop
            # attaches to see it); what it says on standard output and error is kept here.
            cmaster, cslave = os.pipe()
            self.console = Pipe(cmaster)
            console_input = subprocess.DEVNULL
        else:
            cmaster, cslave = pty.openpty()
            set_winsize(cslave, console_rows, 80)
            self.console = Pipe(cmaster, screen_rows=console_rows)
            console_input = cslave
        environment = dict(os.environ)
        environment.update({"TERM": "xterm", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        if env:
            environment.update(env)
        command = [BIN] + list(args)
        if sync_delay_us:
            # Every flush to disk waits first, as on a slow disk, so that a kill can land
            # between the writes of one save.
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
                       "inject=fdatasync:delay_enter=%d" % sync_delay_us] + command
        if faketime:
            environment["FAKETIME"] = faketime
            environment["FAKETIME_NO_CACHE"] = "1"
            environment["DONT_FAKE_MONOTONIC"] = "0"
            lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
            environment["LD_PRELOAD"] = lib
        self.process = subprocess.Popen(command, cwd=self.folder, stdin=console_input, stdout=cslave,
                                        stderr=cslave, env=environment, start_new_session=True,
                                        pass_fds=(),
                                        preexec_fn=self._file_size_limit(file_size_limit))
        # Our copy of the console's slave stays open: the tests look at the terminal's modes
        # after the door has gone.
        self.console_slave = cslave
        if slave_keep is not None:
            # Keep our copy of the slave until the door has the port open, or the master reads
            # EIO at once; closing it later does not drop the door's carrier.
            self._slave_keep = slave_keep
            threading.Timer(3.0, self._release_slave).start()

    def _put_file(self, name, data):
        path = os.path.join(self.folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                if f.read() == data:
                    return
        fd, temporary = tempfile.mkstemp(dir=self.folder, prefix=".setup-")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)

    @staticmethod
    def _file_size_limit(limit):
        """A full disk for the door: no file it writes grows past `limit` bytes, as under
        `LimitFSIZE=` or `prlimit --fsize`. The door starts with SIGXFSZ as the system leaves it
        (it ends a process by default): the door itself must keep the signal from killing it, so
        that a write past the limit is cut short or fails with EFBIG."""
        if limit is None:
            return None

        def apply():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        return apply

    def _release_slave(self):
        # Called by the timer thread and by hang_up and close: the copy is closed once.
        with self._slave_lock:
            fd, self._slave_keep = self._slave_keep, None
        if fd is not None:
            try:
                os.close(fd)
            except OSError:
                pass

    # The local console.
    def screen_lines(self):
        with self.console.lock:
            return self.console.screen.display

    def wait_screen(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in row for row in self.screen_lines()):
                return
            time.sleep(0.05)
        raise AssertionError("console: %r not shown; screen:\n%s" % (text, "\n".join(self.screen_lines())))

    def type_local(self, keys):
        self.console.send(keys)

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("door did not end; screen:\n%s" % "\n".join(self.screen_lines()))

    def kill(self, sig=signal.SIGKILL):
        try:
            os.killpg(self.process.pid, sig)
        except ProcessLookupError:
            pass

    def hang_up(self):
        self._release_slave()
        if self.line:
            self.line.close()

    def path(self, name):
        return os.path.join(self.folder, name)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.kill()
            self.process.wait(5)
        self._release_slave()
        if self.line:
            self.line.close()
        self.console.close()
        slave, self.console_slave = self.console_slave, None
        if slave is not None:
            os.close(slave)
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def config(*lines):
    return "".join(line + "\n" for line in lines)


def dropfile(first="JOHN", last="SMITH", com="COM1", speed="2400 BAUD,N,8,1", ansi=1, security=10,
             minutes=30, location="SPRINGFIELD, USA"):
    return "\r\n".join(["TEST BBS", "SYSOP", "PERSON", com, speed, "0", first, last, location,
                        str(ansi), str(security), str(minutes)]) + "\r\n"


def parse_board(data):
    """The board file's records as texts (up to the first NUL of each 80-byte record)."""
    assert len(data) % 80 == 0, len(data)
    return [data[i:i + 80].split(b"\0", 1)[0].decode("latin-1") for i in range(0, len(data), 80)]


def board_messages(data):
    """(number, author line, body lines) for each message of a board file's bytes."""
    records = parse_board(data)
    messages = []
    i = 0
    while i < len(records):
        if "[COMMENT][FC10]New Author: " in records[i] and i + 1 < len(records):
            number = int(records[i + 1][22:].split()[0]) if records[i + 1][22:].strip() else 0
            body = []
            j = i + 2
            while j < len(records) and "-------------------------[COMMENT]" not in records[j]:
                body.append(records[j])
                j += 1
            messages.append((number, records[i], body))
            i = j + 1
        else:
            i += 1
    return messages


def board_record(text):
    """One 80-byte record as the door writes it: the text, then NUL bytes."""
    data = text.encode("latin-1")
    assert len(data) < 80, text
    return data.ljust(80, b"\0")


def board_bytes(bodies):
    """A board file holding one message for each body, numbered from 1."""
    data = b""
    for number, body in enumerate(bodies, 1):
        line = len(data) // 80 + 1
        data += board_record("[COMMENT][FC10]New Author: ")
        data += board_record(" [FC10]Message# [FC11]%d  [FC10]Line# [FC11]%d[FC15]"
                             % (number, line))
        data += b"".join(board_record(text) for text in body)
        data += board_record("[FC09]-------------------------[COMMENT]%d" % number)
    return data


def user_record(name, last_read, password):
    """One 77-byte record of the user data file."""
    return (name.upper().encode().ljust(64, b"\0") + struct.pack("<i", last_read)
            + password.upper().encode().ljust(9, b"\0"))


def C(colour):
    """The bytes door_color sends for a colour number."""
    table = {0: "0;37;40", 1: "34", 2: "32", 3: "36", 4: "31", 5: "35", 6: "33", 7: "37",
             9: "1;34", 10: "1;32", 11: "1;36", 12: "1;31", 13: "1;35", 14: "1;33", 15: "1;37"}
    return b"\x1b[" + table[colour].encode() + b"m"


def B(colour):
    """The bytes door_background sends for a background number."""
    return b"\x1b[4%dm" % colour


CLS = B(0) + b"\x1b[2J"


class BbsScreen(pyte.Screen):
    """A caller's ANSI terminal: clearing the screen also takes the cursor home."""

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2:
            self.cursor_position()


def render(data):
    """The 80 x 25 screen of a terminal that took `data` in code page 437."""
    screen = BbsScreen(80, 25)
    pyte.Stream(screen).feed(data.decode("cp437"))
    return [row.rstrip() for row in screen.display]


class Caller:
    """Plays a caller on a Pipe: the COM line, where every prompt's bytes arrive as sent, or a
    drawn console, where the caller waits until the screen shows the prompt at the cursor."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.mark = 0
        self.typed_at = None

    def expect(self, text, timeout=30):
        self.expect_any(text, timeout=timeout)

    def expect_any(self, *texts, timeout=30, keep=False):
        """Waits for the first of `texts` to arrive; returns its index. On the COM line the
        caller's place moves past it, or with `keep` to its start, for the next expect."""
        if self.pipe.drawn:
            return self.pipe.wait_prompt(texts, before=self.typed_at, timeout=timeout)
        which, start, end = self.pipe.read_until_any(texts, after=self.mark, timeout=timeout)
        self.mark = start if keep else end
        return which

    def send(self, keys):
        if self.pipe.drawn:
            # A prompt still on the screen from before these keys is not the next one: the
            # answer to them changes the screen (the status line changes on its own).
            self.typed_at = self.pipe.screen_text()
        self.pipe.send(keys)

    def answer(self, prompt, keys, timeout=30):
        self.expect(prompt, timeout)
        self.send(keys)

    def login_new(self, name, password, intro=True):
        self.answer("Please enter your name(or <E>xit) - ", name + "\r")
        self.answer(" Are you a new user? (Y/n) - ", "y\r")
        self.answer("Enter a password (8 characters maximum) - ", password + "\r")
        self.answer("Re-enter the password for verification  - ", password + "\r")
        if intro:
            self.pass_intro()

    def login_known(self, name, password, intro=True):
        self.answer("Please enter your name(or <E>xit) - ", name + "\r")
        self.answer("Enter your password - ", password + "\r")
        if intro:
            self.pass_intro()

    def pass_intro(self):
        """The bundled introduction ends with a pause; ENTER goes on to the menu."""
        self.answer("> to continue - ", "\r")

    def menu(self, key, timeout=30):
        """Waits for the next main-menu prompt and answers it with `key`."""
        self.answer(MENU_PROMPT, key + "\r", timeout)

    def menu_again(self, key):
        """A menu key when the menu prompt was already seen."""
        self.send(key + "\r")

    def read_board(self, key, write="n", timeout=60):
        """Main-menu key `key` (R, N...) reads the board, ENTER at every page prompt, and `write`
        answers "Write to the board?". Returns how many page prompts came."""
        self.menu(key)
        pages = 0
        while self.expect_any(WRITE_PROMPT, PAGE_PROMPT, timeout=timeout) == 1:
            pages += 1
            self.send("\r")
        self.send(write + "\r")
        return pages

    def start_message(self, lines):
        """W at the menu, the lines and /S; the save question follows."""
        self.menu("w")
        for number, text in enumerate(lines, 1):
            self.answer(b"%2d) " % number, text + "\r")
        self.answer(b"%2d) " % (len(lines) + 1), "/s\r")

    def finish_save(self, retry_locked=True, timeout=60):
        """Y at the save question, and the save's end: the next main-menu prompt, which the
        following menu() answers. When the files are locked, ENTER; with `retry_locked` the save
        is tried again from the editor's menu until it goes through, else the message is
        aborted. Returns how many tries found the files locked (without `retry_locked`, 1 means
        the message was not saved)."""
        locked = 0
        while True:
            self.answer(SAVE_PROMPT, "y\r")
            if self.expect_any(MENU_PROMPT, LOCKED, timeout=timeout, keep=True) == 0:
                return locked
            self.expect(LOCKED)
            locked += 1
            self.send("\r")
            if not retry_locked:
                self.answer(">elp) - ", "a\r")
                self.answer("Abort this message?(y/N) - ", "y\r")
                return locked
            self.answer(">elp) - ", "s\r")

    def save_from_menu(self, retry_locked=True, timeout=60):
        """S at the editor's command menu, then as finish_save."""
        self.answer(">elp) - ", "s\r")
        return self.finish_save(retry_locked, timeout)

    def write_message(self, lines, retry_locked=True, timeout=60):
        """W, the lines, /S and Y (see finish_save); returns how many tries found the files
        locked."""
        self.start_message(lines)
        return self.finish_save(retry_locked, timeout)

    def leave(self):
        self.menu("e")


def check_board(test, data):
    """Checks the board's structure: whole records, messages numbered 1, 2, ... in order, each
    number record naming its own header's line, every record part of a message. Returns the
    messages as (number, body lines)."""
    test.assertEqual(len(data) % 80, 0, "board size %d" % len(data))
    records = parse_board(data)
    messages = []
    i = 0
    while i < len(records):
        test.assertEqual(records[i], "[COMMENT][FC10]New Author: ", "record %d" % (i + 1))
        number_record = records[i + 1]
        number = len(messages) + 1
        test.assertEqual(number_record, " [FC10]Message# [FC11]%d  [FC10]Line# [FC11]%d[FC15]"
                         % (number, i + 1), "record %d" % (i + 2))
        j = i + 2
        body = []
        while records[j] != "[FC09]-------------------------[COMMENT]%d" % number:
            test.assertNotIn("New Author: ", records[j], "record %d" % (j + 1))
            body.append(records[j])
            j += 1
        messages.append((number, body))
        i = j + 1
    return messages


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_path(path, timeout=10):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("%s never appeared" % path)
        time.sleep(0.02)


def socat_pair(link_a, link_b):
    """Two linked pseudo-terminals made by socat, their slave names linked as given."""
    process = subprocess.Popen(["socat", "pty,link=%s,raw,echo=0" % link_a,
                                "pty,link=%s,raw,echo=0" % link_b],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_path(link_a)
    wait_for_path(link_b)
    return process


def spawn_in_pty(command, rows=25, cols=80, cwd=None, env=None):
    """A program whose terminal is a pseudo-terminal of ours: (process, Pipe of its screen)."""
    master, slave = pty.openpty()
    set_winsize(slave, rows, cols)
    environment = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if env:
        environment.update(env)
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, cwd=cwd,
                               env=environment, start_new_session=True)
    os.close(slave)
    return process, Pipe(master)
