"""Paging a 10,000-record board to a telnet caller, against the same bytes over a pseudo-terminal.

The caller reads the whole board with R, answering every page prompt with Enter, from the Enter
after R until "Write to the board?" arrives. Over telnet the door has the caller's socket from
DOOR32.SYS (tools/bbs_host.py) and speaks telnet on it itself; the caller is a small telnet
client that answers the door's offers. Over the pseudo-terminal the door reads DORINFO1.DEF and
its COM1 is a pseudo-terminal. Both callers must receive the same bytes. Anchors, in the same
run: `cat` writing those bytes into a pseudo-terminal, and `socat` sending them over a loopback
TCP connection, each drained by this script as the callers are. Each side runs a few times in
turn; the best time is kept.

Target: the telnet reading within 1.5 times the pseudo-terminal's."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from bench_common import stop, verdict
from harness import (BIN, Caller, Door, MENU_PROMPT, PAGE_PROMPT, SOURCE, TelnetPipe,
                     WRITE_PROMPT, config, dropfile)
from board_search import board_bytes

RECORDS = int(os.environ.get("WALLSCRIB_PAGING_RECORDS", "10000"))
RUNS = int(os.environ.get("WALLSCRIB_PAGING_RUNS", "3"))
TARGET = 1.5
TIMEOUT = 120


def read_board(caller):
    """R at the main menu and Enter at every page prompt; the seconds it took and the bytes
    received from the Enter after R on."""
    caller.expect(MENU_PROMPT, TIMEOUT)
    caller.send("r")
    caller.expect("r")
    mark = caller.mark
    started = time.monotonic()
    caller.send("\r")
    while caller.expect_any(WRITE_PROMPT, PAGE_PROMPT, timeout=TIMEOUT) == 1:
        caller.send("\r")
    elapsed = time.monotonic() - started
    received = caller.pipe.since(mark)[:caller.mark - mark]
    caller.send("n\r")
    caller.expect(MENU_PROMPT, TIMEOUT)
    return elapsed, received


def leave(caller):
    caller.send("e\r")
    caller.expect(b"Exiting.... Please wait. ", TIMEOUT)


class Folder:
    def __init__(self, board, cfg):
        self.path = tempfile.mkdtemp(prefix="wallscrib-paging-")
        with open(os.path.join(self.path, "wscrib.brd"), "wb") as f:
            f.write(board)
        with open(os.path.join(self.path, "wscintro.ani"), "w") as f:
            f.write("[FC15]Welcome.\r\n")
        with open(os.path.join(self.path, "wallscrib.cfg"), "w") as f:
            f.write(cfg)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def over_a_pty(board):
    folder = Folder(board, "")
    door = Door(["wallscrib.cfg"], config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 38400"),
                dropfile=dropfile(speed="38400 BAUD,N,8,1"), folder=folder.path,
                copy_assets=False)
    try:
        caller = Caller(door.line)
        result = read_board(caller)
        leave(caller)
        return result
    finally:
        door.close()
        folder.close()


def over_telnet(board):
    folder = Folder(board, config("DORINFO: DOOR32.SYS"))
    host = subprocess.Popen(
        [sys.executable, os.path.join(SOURCE, "tools", "bbs_host.py"), "--style", "door32",
         "--door", BIN, "--folder", folder.path, "--calls", "1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(host.stdout.readline().rsplit(":", 1)[1])
        pipe = TelnetPipe(socket.create_connection(("127.0.0.1", port)))
        caller = Caller(pipe)
        try:
            result = read_board(caller)
            leave(caller)
        finally:
            pipe.close()
        if host.wait(TIMEOUT) != 0:
            raise AssertionError("the door ended with code %d" % host.returncode)
        return result
    finally:
        stop(host)
        host.stdout.close()
        folder.close()


def drain(read, size):
    """Reads until `size` bytes have come; returns when they have."""
    got = 0
    while got < size:
        data = read()
        if not data:
            break
        got += len(data)


def cat_through_a_pty(path, size):
    import pty
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)
    try:
        reader = threading.Thread(target=drain, args=(lambda: os.read(master, 65536), size))
        reader.start()
        started = time.monotonic()
        subprocess.run(["cat", path], stdout=slave, check=True)
        reader.join()
        return time.monotonic() - started
    finally:
        os.close(slave)
        os.close(master)


def socat_over_tcp(path, size):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    started = time.monotonic()
    sender = subprocess.Popen(["socat", "-u", "FILE:" + path, "TCP:127.0.0.1:%d" % port])
    link, _ = listener.accept()
    drain(lambda: link.recv(65536), size)
    elapsed = time.monotonic() - started
    sender.wait()
    link.close()
    listener.close()
    return elapsed


def main():
    board = board_bytes(RECORDS)
    pty_times, telnet_times, cat_times, socat_times = [], [], [], []
    scratch = tempfile.mkdtemp(prefix="wallscrib-paging-bytes-")
    try:
        for _ in range(RUNS):
            elapsed, pty_bytes = over_a_pty(board)
            pty_times.append(elapsed)
            elapsed, telnet_bytes = over_telnet(board)
            telnet_times.append(elapsed)
            if telnet_bytes != pty_bytes:
                print("telnet_paging: the telnet caller received other bytes than the "
                      "pseudo-terminal's (%d against %d)" % (len(telnet_bytes), len(pty_bytes)))
                return 1
            path = os.path.join(scratch, "shown")
            with open(path, "wb") as f:
                f.write(pty_bytes)
            cat_times.append(cat_through_a_pty(path, len(pty_bytes)))
            socat_times.append(socat_over_tcp(path, len(pty_bytes)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    pages = pty_bytes.count(PAGE_PROMPT)
    ratio = min(telnet_times) / min(pty_times)
    print("paging %d records (%d pages, %.1f MB shown): telnet %.3f s, pseudo-terminal %.3f s, "
          "%.2fx (target <= %.1fx); anchors for the same bytes: cat into a pseudo-terminal "
          "%.4f s, socat over TCP %.4f s"
          % (RECORDS, pages, len(pty_bytes) / 1e6, min(telnet_times), min(pty_times), ratio,
             TARGET, min(cat_times), min(socat_times)))
    return verdict("telnet_paging", ratio > TARGET)


if __name__ == "__main__":
    sys.exit(main())
