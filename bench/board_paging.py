"""Reading a whole board, page by page, against a C pager making the same round trips.

A caller handed over by a BBS (drop file, COM1 a pseudo-terminal) reads all of a 10,000-record
board: R, then ENTER at every page prompt as soon as the prompt arrives. The caller is lean: it
matches bytes and emulates no screen. Timed from the R to "Write to the board?", best of three:
- the door headless (standard input not a terminal: the console is kept but not drawn);
- the door with its console drawn on a pseudo-terminal, which `cat` drains;
- the anchor, bench/pager_anchor.c (compiled here): the same bytes the door sent, page by page
  in one write each, waiting for the same ENTER after every page, over the same kind of
  pseudo-terminal with the same caller.
The runs take turns. Printed: the times, the door against the anchor, and the door's write calls
per page prompt (all its writes, from /proc/<pid>/io; with the console, the console's too).

Targets: headless within 1.3x the anchor, with the console within 1.6x."""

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
from board_search import board_bytes

RECORDS = int(os.environ.get("WALLSCRIB_PAGING_RECORDS", "10000"))
RUNS = int(os.environ.get("WALLSCRIB_PAGING_RUNS", "3"))
HEADLESS_TARGET = 1.3
CONSOLE_TARGET = 1.6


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


def run_door(folder, console):
    place = tempfile.mkdtemp(prefix="run-", dir=folder)
    os.link(os.path.join(folder, "wscrib.brd"), os.path.join(place, "wscrib.brd"))
    master, slave = caller_line()
    os.symlink(os.ttyname(slave), os.path.join(place, "COM1"))
    with open(os.path.join(place, "wallscrib.cfg"), "w") as f:
        f.write("DORINFO: DORINFO1.DEF\nPORT: 1\nBAUD: 38400\n")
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


def main():
    if not door_is_built("board_paging"):
        return 1
    folder = tempfile.mkdtemp(prefix="wallscrib-paging-")
    try:
        anchor = build_anchor(folder)
        with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
            f.write(board_bytes(RECORDS))
        headless, drawn, floor = [], [], []
        pages = None
        for _ in range(RUNS):
            seconds, got, writes_headless = run_door(folder, console=False)
            if pages is not None and got != pages:
                raise RunFailed("the door sent different bytes from one run to the next")
            pages = got
            headless.append(seconds)
            seconds, got, writes_console = run_door(folder, console=True)
            if got != pages:
                raise RunFailed("the door sent different bytes with its console drawn")
            drawn.append(seconds)
            floor.append(run_anchor(folder, anchor, pages))
    except (RunFailed, OSError, subprocess.SubprocessError) as error:
        print("board_paging: %s" % error)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    prompts = len(pages) - 1
    best_headless, best_drawn, best_floor = min(headless), min(drawn), min(floor)
    print("paging %d records (%d page prompts, %d bytes), best of %d:"
          % (RECORDS, prompts, sum(len(p) for p in pages), RUNS))
    print("  door headless        %.3f s: %.2fx the anchor (target <= %.1fx), %.2f writes per "
          "page prompt" % (best_headless, best_headless / best_floor, HEADLESS_TARGET,
                           writes_headless / prompts))
    print("  door with console    %.3f s: %.2fx the anchor (target <= %.1fx), %.2f writes per "
          "page prompt, the console's included" % (best_drawn, best_drawn / best_floor,
                                                  CONSOLE_TARGET, writes_console / prompts))
    print("  anchor: C pager      %.3f s (same bytes, one write a page, same round trips)"
          % best_floor)
    return verdict("board_paging", best_headless / best_floor > HEADLESS_TARGET
                   or best_drawn / best_floor > CONSOLE_TARGET)


if __name__ == "__main__":
    sys.exit(main())
