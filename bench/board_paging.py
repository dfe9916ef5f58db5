"""Reading a whole board, page by page, against a C pager making the same round trips.

A caller handed over by a BBS (drop file, COM1 a pseudo-terminal) reads all of a 10,000-record
board (an art line with frames and accented letters on every tenth record), once with
"CHARSET: CP437" and once with "CHARSET: UTF8": R, then ENTER at every page prompt as soon as
the prompt arrives. The caller is lean: it matches bytes and emulates no screen. Timed from the R to "Write to the board?", best of three:
- the door headless (standard input not a terminal: the console is kept but not drawn);
- the door with its console drawn on a pseudo-terminal, which `cat` drains;
- the anchor, bench/pager_anchor.c (compiled here): the same bytes the door sent, page by page
  in one write each, waiting for the same ENTER after every page, over the same kind of
  pseudo-terminal with the same caller.
The runs take turns. Printed: the times, the door against the anchor, and the door's write calls
per page prompt (all its writes, from /proc/<pid>/io; with the console, the console's too).

Target, for both character sets: headless and with the console within 1.1x the anchor."""

import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time

from bench_common import Line, RunFailed, caller_line, door_is_built, stop, verdict
import harness
from harness import MENU_PROMPT, PAGE_PROMPT, WRITE_PROMPT, dropfile, set_winsize
from charset_paging import board_with_art

RECORDS = int(os.environ.get("WALLSCRIB_PAGING_RECORDS", "10000"))
RUNS = int(os.environ.get("WALLSCRIB_PAGING_RUNS", "3"))
TARGET = 1.1
CHARSETS = ("CP437", "UTF8")


def read_board(line):
    """R, then ENTER at each page prompt; (seconds, the pages as the caller received them: each
    ends with its prompt, the last with "Write to the board?")."""
    start = line.mark
    began = time.monotonic()
    line.send(b"r\r")
    pages = []
    while True:
        found = line.expect(WRITE_PROMPT, PAGE_PROMPT, timeout=120)
        pages.append(bytes(line.data[start:line.mark]))
        start = line.mark
        if found == 0:
            return time.monotonic() - began, pages
        line.send(b"\r")


def writes_of(pid):
    with open("/proc/%d/io" % pid) as f:
        for entry in f:
            if entry.startswith("syscw:"):
                return int(entry.split()[1])
    raise RunFailed("no write count for the door")


def run_door(folder, console, charset):
    place = tempfile.mkdtemp(prefix="run-", dir=folder)
    os.link(os.path.join(folder, "wscrib.brd"), os.path.join(place, "wscrib.brd"))
    master, slave = caller_line()
    os.symlink(os.ttyname(slave), os.path.join(place, "COM1"))
    with open(os.path.join(place, "wallscrib.cfg"), "w") as f:
        f.write("DORINFO: DORINFO1.DEF\nPORT: 1\nBAUD: 38400\nCHARSET: %s\n" % charset)
    with open(os.path.join(place, "DORINFO1.DEF"), "w") as f:
        f.write(dropfile(speed="38400 BAUD,N,8,1", minutes=120))
    with open(os.path.join(place, "wscintro.ani"), "w") as f:
        f.write("[FC15]Welcome.\r\n")
    environment = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    drain = None
    cmaster = cslave = None
    if console:
        cmaster, cslave = pty.openpty()
        set_winsize(cslave, 25, 80)
        door_io = dict(stdin=cslave, stdout=cslave, stderr=cslave)
        drain = subprocess.Popen(["cat"], stdin=cmaster, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
    else:
        door_io = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    door = subprocess.Popen([harness.BIN, "wallscrib.cfg"], cwd=place, env=environment,
                            start_new_session=True, **door_io)
    try:
        line = Line(master)
        line.expect(MENU_PROMPT, timeout=30)
        writes_before = writes_of(door.pid)
        seconds, pages = read_board(line)
        writes = writes_of(door.pid) - writes_before
        line.send(b"n\r")
        line.expect(MENU_PROMPT)
        line.send(b"e\r")
        door.wait(30)
        return seconds, pages, writes
    finally:
        stop(door)
        if drain:
            stop(drain)
        for fd in (master, slave, cmaster, cslave):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(place, ignore_errors=True)


def run_anchor(folder, anchor, pages):
    data = os.path.join(folder, "pages")
    lengths = os.path.join(folder, "lengths")
    with open(data, "wb") as f:
        f.write(b"".join(pages))
    with open(lengths, "w") as f:
        f.write("".join("%d\n" % len(page) for page in pages))
    master, slave = caller_line()
    pager = subprocess.Popen([anchor, data, lengths], stdin=slave, stdout=slave,
                             stderr=subprocess.PIPE)
    try:
        if pager.stderr.readline() != b"ready\n":
            raise RunFailed("the anchor did not start")
        line = Line(master)
        seconds, received = read_board(line)
        if received != pages:
            raise RunFailed("the anchor's pages differ from the door's")
        if pager.wait(30) != 0:
            raise RunFailed("the anchor failed")
        return seconds
    finally:
        stop(pager)
        pager.stderr.close()
        os.close(master)
        os.close(slave)


def build_anchor(folder):
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pager_anchor.c")
    anchor = os.path.join(folder, "pager_anchor")
    subprocess.run(["cc", "-O2", "-o", anchor, source], check=True)
    return anchor


class Reading:
    """One character set's runs: the door headless, with its console and the anchor."""

    def __init__(self):
        self.headless, self.drawn, self.floor = [], [], []
        self.pages = None
        self.writes_headless = self.writes_console = 0

    def run(self, folder, anchor, charset):
        seconds, got, self.writes_headless = run_door(folder, False, charset)
        if self.pages is not None and got != self.pages:
            raise RunFailed("the door sent different bytes from one run to the next")
        self.pages = got
        self.headless.append(seconds)
        seconds, got, self.writes_console = run_door(folder, True, charset)
        if got != self.pages:
            raise RunFailed("the door sent different bytes with its console drawn")
        self.drawn.append(seconds)
        self.floor.append(run_anchor(folder, anchor, self.pages))


def main():
    if not door_is_built("board_paging"):
        return 1
    folder = tempfile.mkdtemp(prefix="wallscrib-paging-")
    try:
        anchor = build_anchor(folder)
        with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
            f.write(board_with_art(RECORDS))
        results = {charset: Reading() for charset in CHARSETS}
        # The character sets take turns too, so a change in the machine's load falls on both.
        for _ in range(RUNS):
            for charset in CHARSETS:
                results[charset].run(folder, anchor, charset)
    except (RunFailed, OSError, subprocess.SubprocessError) as error:
        print("board_paging: %s" % error)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    missed = False
    for charset, reading in results.items():
        headless, drawn, floor = min(reading.headless), min(reading.drawn), min(reading.floor)
        pages, writes_headless, writes_console = (reading.pages, reading.writes_headless,
                                                  reading.writes_console)
        prompts = len(pages) - 1
        print("paging %d records to a %s caller (%d page prompts, %d bytes), best of %d:"
              % (RECORDS, charset, prompts, sum(len(p) for p in pages), RUNS))
        print("  door headless        %.3f s: %.2fx the anchor (target <= %.1fx), %.2f writes "
              "per page prompt" % (headless, headless / floor, TARGET, writes_headless / prompts))
        print("  door with console    %.3f s: %.2fx the anchor (target <= %.1fx), %.2f writes "
              "per page prompt, the console's included"
              % (drawn, drawn / floor, TARGET, writes_console / prompts))
        print("  anchor: C pager      %.3f s (same bytes, one write a page, same round trips)"
              % floor)
        missed = missed or headless / floor > TARGET or drawn / floor > TARGET
    return verdict("board_paging", missed)


if __name__ == "__main__":
    sys.exit(main())
