"""Reading a whole board, page by page, against a C pager making the same round trips.

A caller handed over by a BBS (drop file, COM1 a pseudo-terminal) reads all of a 10,000-record
board (an art line with frames and accented letters on every tenth record), once with
"CHARSET: CP437" and once with "CHARSET: UTF8": R, then ENTER at every page prompt as soon as
the prompt arrives, then N to "Write to the board?", back at the main menu. The caller is lean:
it matches bytes and emulates no screen. Timed from the R to "Write to the board?":
- the door headless (standard input not a terminal: the console is kept but not drawn);
- the door with its console drawn on a pseudo-terminal, which `cat` drains;
- the anchor, bench/pager_anchor.c (compiled here): the same bytes the door sent, page by page
  in one write each, waiting for the same ENTER after every page, over the same kind of
  pseudo-terminal with the same caller.
Each door is started once for a character set and its caller reads the board again at the main
menu for each run, so that the readings of the two doors and the anchor's take turns, reading by
reading: a change in the machine's load falls on all three.
Printed: run by run, the middle of the ratios of each door's reading to the anchor's reading in
the same turn, which the target judges (the two readings of a turn share the machine's load, so
one lucky run of either side moves it little); the best time of each and the ratio of the bests;
the door's write calls per page prompt (all its writes, from /proc/<pid>/io; with the console,
the console's too); and the CPU time a page takes the door and the anchor from the scheduler's
account (the door's between R and "Write to the board?", the anchor's from its ready to its
end), the best of the runs each.

Target, for both character sets: headless and with the console, run by run, within 1.1x the
anchor."""

import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_common import Line, RunFailed, caller_line, cpu_seconds, door_is_built, stop, verdict
import harness
from harness import MENU_PROMPT, PAGE_PROMPT, WRITE_PROMPT, dropfile, set_winsize
from charset_paging import board_with_art

RECORDS = int(os.environ.get("WALLSCRIB_PAGING_RECORDS", "10000"))
RUNS = int(os.environ.get("WALLSCRIB_PAGING_RUNS", "15"))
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


class Door:
    """A door with a caller at its main menu, headless or with its console drawn, who reads the
    board as often as asked."""

    def __init__(self, folder, console, charset):
        self.place = tempfile.mkdtemp(prefix="run-", dir=folder)
        os.link(os.path.join(folder, "wscrib.brd"), os.path.join(self.place, "wscrib.brd"))
        self.master, self.slave = caller_line()
        self.cmaster = self.cslave = None
        self.drain = self.door = None
        os.symlink(os.ttyname(self.slave), os.path.join(self.place, "COM1"))
        with open(os.path.join(self.place, "wallscrib.cfg"), "w") as f:
            f.write("DORINFO: DORINFO1.DEF\nPORT: 1\nBAUD: 38400\nCHARSET: %s\n" % charset)
        with open(os.path.join(self.place, "DORINFO1.DEF"), "w") as f:
            f.write(dropfile(speed="38400 BAUD,N,8,1", minutes=120))
        with open(os.path.join(self.place, "wscintro.ani"), "w") as f:
            f.write("[FC15]Welcome.\r\n")
        environment = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if console:
            self.cmaster, self.cslave = pty.openpty()
            set_winsize(self.cslave, 25, 80)
            door_io = dict(stdin=self.cslave, stdout=self.cslave, stderr=self.cslave)
            self.drain = subprocess.Popen(["cat"], stdin=self.cmaster, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        else:
            door_io = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.door = subprocess.Popen([harness.BIN, "wallscrib.cfg"], cwd=self.place,
                                     env=environment, start_new_session=True, **door_io)
        self.line = Line(self.master)
        self.line.expect(MENU_PROMPT, timeout=30)

    def read(self):
        """One reading of the whole board: (seconds, pages, the door's writes, its CPU seconds)."""
        writes_before = writes_of(self.door.pid)
        cpu_before = cpu_seconds(self.door.pid)
        seconds, pages = read_board(self.line)
        cpu = cpu_seconds(self.door.pid) - cpu_before
        writes = writes_of(self.door.pid) - writes_before
        self.line.send(b"n\r")
        self.line.expect(MENU_PROMPT)
        return seconds, pages, writes, cpu

    def close(self):
        try:
            if self.door is not None and self.door.poll() is None:
                self.line.send(b"e\r")
                self.door.wait(30)
        finally:
            for process in (self.door, self.drain):
                if process is not None:
                    stop(process)
            for fd in (self.master, self.slave, self.cmaster, self.cslave):
                if fd is not None:
                    os.close(fd)
            shutil.rmtree(self.place, ignore_errors=True)


def run_anchor(folder, anchor, pages):
    """One reading from the anchor: (seconds, its CPU seconds from its ready to its end)."""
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
        cpu_before = cpu_seconds(pager.pid)
        line = Line(master)
        seconds, received = read_board(line)
        if received != pages:
            raise RunFailed("the anchor's pages differ from the door's")
        # Its whole CPU time, from the scheduler's account as the kernel reports it at its end.
        _, status, usage = os.wait4(pager.pid, 0)
        pager.returncode = os.waitstatus_to_exitcode(status)
        if pager.returncode != 0:
            raise RunFailed("the anchor failed")
        return seconds, usage.ru_utime + usage.ru_stime - cpu_before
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
    """One character set's doors, headless and with the console, and the runs of both and the
    anchor's."""

    def __init__(self, folder, charset):
        self.folder = folder
        self.charset = charset
        self.headless = self.drawn = None
        self.times = {"headless": [], "console": [], "anchor": []}
        self.cpu = {"headless": [], "console": [], "anchor": []}
        self.writes = {}
        self.pages = None

    def start(self):
        self.headless = Door(self.folder, False, self.charset)
        self.drawn = Door(self.folder, True, self.charset)

    def close(self):
        doors, self.headless, self.drawn = (self.headless, self.drawn), None, None
        for door in doors:
            if door is not None:
                door.close()

    def door_run(self, name, door):
        seconds, pages, writes, cpu = door.read()
        if self.pages is not None and pages != self.pages:
            raise RunFailed("the door sent different bytes (%s, %s)" % (self.charset, name))
        self.pages = pages
        self.times[name].append(seconds)
        self.cpu[name].append(cpu)
        self.writes[name] = writes

    def run(self, anchor):
        self.door_run("headless", self.headless)
        self.door_run("console", self.drawn)
        seconds, cpu = run_anchor(self.folder, anchor, self.pages)
        self.times["anchor"].append(seconds)
        self.cpu["anchor"].append(cpu)


def report(reading):
    """Prints one character set's figures; True when one misses the target."""
    pages = reading.pages
    prompts = len(pages) - 1
    best = {name: min(times) for name, times in reading.times.items()}
    cpu = {name: min(times) * 1e6 / len(pages) for name, times in reading.cpu.items()}
    floor = best["anchor"]
    # Each run's door readings against the anchor's reading in the same turn, the middle one.
    paired = {name: statistics.median(d / a for d, a in zip(reading.times[name],
                                                             reading.times["anchor"]))
              for name in ("headless", "console")}
    print("paging %d records to a %s caller (%d page prompts, %d bytes), %d runs:"
          % (RECORDS, reading.charset, prompts, sum(len(p) for p in pages), RUNS))
    for name, title in (("headless", "door headless    "), ("console", "door with console")):
        print("  %s    run by run %.2fx the anchor (target <= %.1fx); best %.3f s, %.2fx the "
              "anchor's best; %.2f writes per page prompt%s, %.1f us of CPU a page"
              % (title, paired[name], TARGET, best[name], best[name] / floor,
                 reading.writes[name] / prompts,
                 ", the console's included" if name == "console" else "", cpu[name]))
    print("  anchor: C pager      %.3f s (same bytes, one write a page, same round trips), "
          "%.1f us of CPU a page" % (floor, cpu["anchor"]))
    return paired["headless"] > TARGET or paired["console"] > TARGET


def main():
    if not door_is_built("board_paging"):
        return 1
    folder = tempfile.mkdtemp(prefix="wallscrib-paging-")
    results = {charset: Reading(folder, charset) for charset in CHARSETS}
    try:
        anchor = build_anchor(folder)
        with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
            f.write(board_with_art(RECORDS))
        for reading in results.values():
            reading.start()
        # The character sets take turns too, so a change in the machine's load falls on both.
        for _ in range(RUNS):
            for reading in results.values():
                reading.run(anchor)
    except (RunFailed, OSError, subprocess.SubprocessError) as error:
        print("board_paging: %s" % error)
        return 1
    finally:
        for reading in results.values():
            reading.close()
        shutil.rmtree(folder, ignore_errors=True)
    missed = False
    for reading in results.values():
        missed = report(reading) or missed
    return verdict("board_paging", missed)


if __name__ == "__main__":
    sys.exit(main())
