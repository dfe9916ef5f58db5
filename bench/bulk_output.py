"""Bulk output: a long introduction text shown nonstop, over telnet and to a standard I/O caller,
against socat and cat sending the same bytes over the same kind of line.

The door shows its introduction (wscintro.ani, 40,000 lines, about 3.2 MB, marked nonstop) at
the start of a call. Timed from the first byte of the text to its last line's arrival:
- over telnet: the door has the caller's socket from DOOR32.SYS (tools/bbs_host.py) and speaks
  telnet on it itself; the caller answers the door's offers and then only reads;
- a standard I/O caller: the door started with /stdio, its standard input and output pipes;
- anchors, in the same run and in turn with the door: `socat` sending the bytes the telnet
  caller received over a loopback TCP connection, and `cat` writing the bytes the standard I/O
  caller received into a pipe, each read by the same reader as the door's caller.
The door runs headless (standard error not a terminal: its console is kept but nobody looks).
Best of a few runs each; printed with the ratios.

Targets: the door sends at least half of socat's throughput over telnet and half of cat's to the
standard I/O caller."""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from bench_common import RunFailed, door_is_built, stop, verdict
import harness
from harness import MENU_PROMPT, SOURCE

sys.path.insert(0, os.path.join(SOURCE, "tools"))
from bbs_host import BINARY, ECHO, SGA, Telnet, door32_text  # noqa: E402

LINES = int(os.environ.get("WALLSCRIB_BULK_LINES", "40000"))
RUNS = int(os.environ.get("WALLSCRIB_BULK_RUNS", "5"))
TARGET = 0.5
TIMEOUT = 60
FIRST = b"First line of the introduction."
LAST = b"Last line of the introduction."


def introduction(lines):
    """The text: the nonstop code, then `lines` lines of 78 characters, coloured now and then."""
    out = [b"[NONSTOP]" + FIRST]
    filler = b"The quick brown fox jumps over the lazy dog while the board fills up. "
    for i in range(lines):
        text = b"%06d " % i + filler
        if i % 50 == 0:
            text = b"[FC11]" + text
        out.append(text[:78])
    out.append(LAST)
    return b"\r\n".join(out) + b"\r\n"


class Reader:
    """Reads a descriptor until `LAST` and its line end arrive after `FIRST`: the bytes from the
    first of the text to the end of the last line, and the seconds between the read that brought
    the first and the one that brought the last."""

    def __init__(self, read, handshake=None):
        self.read = read
        self.handshake = handshake
        self.before = bytearray()

    def take(self):
        deadline = time.monotonic() + TIMEOUT
        while FIRST not in self.before:
            chunk = self._chunk(deadline)
            if self.handshake:
                chunk = self.handshake(chunk)
            self.before += chunk
        started = time.monotonic()
        at = self.before.index(FIRST)
        data = bytearray(self.before[at:])
        end = LAST + b"\r\n"
        looked = 0
        while data.find(end, looked) < 0:
            looked = max(0, len(data) - len(end))
            data += self._chunk(deadline)
        elapsed = time.monotonic() - started
        cut = data.index(end) + len(end)
        self.after = bytes(data[cut:])
        return elapsed, bytes(data[:cut])

    def _chunk(self, deadline):
        chunk = self.read()
        if not chunk:
            raise RunFailed("the line closed")
        if time.monotonic() > deadline:
            raise RunFailed("the text took too long")
        return chunk


def make_folder(text, cfg):
    folder = tempfile.mkdtemp(prefix="wallscrib-bulk-")
    with open(os.path.join(folder, "wscintro.ani"), "wb") as f:
        f.write(text)
    with open(os.path.join(folder, "wallscrib.cfg"), "w") as f:
        f.write(cfg)
    return folder


def wait_for(fd, read, what, seen=b""):
    data = bytearray(seen)
    deadline = time.monotonic() + TIMEOUT
    while what not in data:
        if time.monotonic() > deadline:
            raise RunFailed("%r not received" % what)
        ready, _, _ = select.select([fd], [], [], 1)
        if ready:
            chunk = read()
            if not chunk:
                raise RunFailed("the line closed")
            data += chunk


def over_telnet(text):
    folder = make_folder(text, "DORINFO: DOOR32.SYS\n")
    host = subprocess.Popen(
        [sys.executable, os.path.join(SOURCE, "tools", "bbs_host.py"), "--style", "door32",
         "--door", harness.BIN, "--folder", folder, "--calls", "1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(host.stdout.readline().rsplit(":", 1)[1])
        link = socket.create_connection(("127.0.0.1", port))
        telnet = Telnet(local=(SGA, BINARY), remote=(ECHO, SGA, BINARY), keys=False)

        def handshake(chunk):
            data, replies = telnet.receive(chunk)
            if replies:
                link.sendall(replies)
            return data

        try:
            reader = Reader(lambda: link.recv(1 << 20), handshake)
            elapsed, received = reader.take()
            wait_for(link.fileno(), lambda: link.recv(65536), MENU_PROMPT, reader.after)
            link.sendall(b"e\r")
            while link.recv(65536):
                pass
        finally:
            link.close()
        if host.wait(TIMEOUT) != 0:
            raise RunFailed("the door ended with code %d" % host.returncode)
        return elapsed, received
    finally:
        stop(host)
        host.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


def over_stdio(text):
    folder = make_folder(text, "DORINFO: DOOR32.SYS\n")
    with open(os.path.join(folder, "DOOR32.SYS"), "w") as f:
        f.write(door32_text(2, 0, "John Smith", "John", 10, 60, 1, 1))
    keys_read, keys_write = os.pipe()
    out_read, out_write = os.pipe()
    door = subprocess.Popen([harness.BIN, "/stdio", "wallscrib.cfg"], cwd=folder,
                            stdin=keys_read, stdout=out_write, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(keys_read)
    os.close(out_write)
    try:
        reader = Reader(lambda: os.read(out_read, 1 << 20))
        elapsed, received = reader.take()
        wait_for(out_read, lambda: os.read(out_read, 65536), MENU_PROMPT, reader.after)
        os.write(keys_write, b"e\r")
        while os.read(out_read, 65536):
            pass
        if door.wait(TIMEOUT) != 0:
            raise RunFailed("the door ended with code %d" % door.returncode)
        return elapsed, received
    finally:
        stop(door)
        os.close(keys_write)
        os.close(out_read)
        shutil.rmtree(folder, ignore_errors=True)


def socat_over_tcp(path):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    sender = subprocess.Popen(["socat", "-u", "FILE:" + path,
                               "TCP:127.0.0.1:%d" % listener.getsockname()[1]])
    link, _ = listener.accept()
    try:
        elapsed, _ = Reader(lambda: link.recv(1 << 20)).take()
    finally:
        sender.wait()
        link.close()
        listener.close()
    return elapsed


def cat_into_a_pipe(path):
    out_read, out_write = os.pipe()
    sender = subprocess.Popen(["cat", path], stdout=out_write)
    os.close(out_write)
    try:
        elapsed, _ = Reader(lambda: os.read(out_read, 1 << 20)).take()
    finally:
        sender.wait()
        os.close(out_read)
    return elapsed


def main():
    if not door_is_built("bulk_output"):
        return 1
    text = introduction(LINES)
    scratch = tempfile.mkdtemp(prefix="wallscrib-bulk-bytes-")
    telnet, socat, stdio, cat = [], [], [], []
    try:
        for _ in range(RUNS):
            elapsed, telnet_bytes = over_telnet(text)
            telnet.append(elapsed)
            path = os.path.join(scratch, "telnet")
            with open(path, "wb") as f:
                f.write(telnet_bytes)
            socat.append(socat_over_tcp(path))
            elapsed, stdio_bytes = over_stdio(text)
            stdio.append(elapsed)
            path = os.path.join(scratch, "stdio")
            with open(path, "wb") as f:
                f.write(stdio_bytes)
            cat.append(cat_into_a_pipe(path))
    except (RunFailed, OSError, subprocess.SubprocessError) as error:
        print("bulk_output: %s" % error)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    missed = False
    for name, door, anchor_name, anchor, size in (
            ("telnet", telnet, "socat over TCP", socat, len(telnet_bytes)),
            ("standard I/O (pipes)", stdio, "cat into a pipe", cat, len(stdio_bytes))):
        door_rate = size / min(door) / 1e6
        anchor_rate = size / min(anchor) / 1e6
        share = door_rate / anchor_rate
        missed = missed or share < TARGET
        print("bulk output, %d lines (%.2f MB) %s: door %.4f s (%.0f MB/s); %s %.4f s "
              "(%.0f MB/s): door %.2fx the anchor's throughput (target >= %.1fx)"
              % (LINES, size / 1e6, name, min(door), door_rate, anchor_name, min(anchor),
                 anchor_rate, share, TARGET))
    return verdict("bulk_output", missed)


if __name__ == "__main__":
    sys.exit(main())
