"""A search that finds many matches, the caller going on after each: the door's CPU a match.

A caller handed over by a BBS (drop file, COM1 a pseudo-terminal) searches a board of 1,000,000
records (80 MB) forward for a phrase that 40,000 of its records hold, evenly spread, and answers
C (continue) at every match as soon as the match dialog's prompt arrives, until "No match found".
The caller is lean: it matches bytes and emulates no screen. Measured from the scheduler's
account: the door's CPU time for the whole search, a match; and, in the same run, the same on a
board of 40,000 records that every one holds the phrase, where finding the next match costs next
to nothing: the match dialog's own CPU (the prompt, the caller's key, the echo). Their difference
is the door's CPU a match with the prompt left out. From /proc/<pid>/io: the bytes the door read
against the board's size (a search that goes on from the batch in memory reads the board once).

Target: the door's CPU a match, prompt left out, under 5 us."""

import os
import shutil
import subprocess
import sys
import tempfile

from bench_common import Line, caller_line, cpu_seconds, door_is_built, stop, verdict
import harness
from harness import MENU_PROMPT, dropfile
from board_search import board_bytes, record

RECORDS = int(os.environ.get("WALLSCRIB_MATCHES_RECORDS", "1000000"))
MATCHES = int(os.environ.get("WALLSCRIB_MATCHES", "40000"))
RUNS = int(os.environ.get("WALLSCRIB_MATCHES_RUNS", "3"))
PHRASE = b"unicorn"
TARGET_US = 5.0
CHOICE_PROMPT = b">ew search, or <"
NO_MATCH = b"No match found - "


def spread_board(records, matches):
    """The everyday board of board_search with `matches` of its body records, evenly spread,
    holding the phrase."""
    board = bytearray(board_bytes(records))
    step = records // matches
    for i in range(matches):
        n = i * step + step // 2
        board[n * 80:(n + 1) * 80] = record("a unicorn in the garden, %d" % n)
    return bytes(board)


def io_of(pid, field):
    with open("/proc/%d/io" % pid) as f:
        for entry in f:
            if entry.startswith(field + ":"):
                return int(entry.split()[1])
    raise AssertionError("no %s for the door" % field)


def search(folder, board):
    """One search through `board` answering C at each match: (door CPU seconds, matches, bytes
    the door read)."""
    with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
        f.write(board)
    master, slave = caller_line()
    link = os.path.join(folder, "COM1")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    door = subprocess.Popen([harness.BIN, "wallscrib.cfg"], cwd=folder,
                            env=dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        line = Line(master, keep_all=False)
        line.expect(MENU_PROMPT, timeout=30)
        line.send(b"s\r")
        line.expect(b">uit) - ")
        line.send(PHRASE + b"\r")
        line.expect(b">everse search? - ")
        line.send(b"f")
        line.expect(b"f")
        cpu = cpu_seconds(door.pid)
        read = io_of(door.pid, "rchar")
        line.send(b"\r")
        matches = 0
        while line.expect(CHOICE_PROMPT, NO_MATCH, timeout=120) == 0:
            line.expect(b"uit - ")
            matches += 1
            line.send(b"c\r")
        cpu = cpu_seconds(door.pid) - cpu
        read = io_of(door.pid, "rchar") - read
        line.send(b"\r")
        line.expect(MENU_PROMPT)
        line.send(b"e\r")
        door.wait(30)
        return cpu, matches, read
    finally:
        stop(door)
        os.close(master)
        os.close(slave)


def main():
    if not door_is_built("search_matches"):
        return 1
    folder = tempfile.mkdtemp(prefix="wallscrib-matches-")
    try:
        with open(os.path.join(folder, "wallscrib.cfg"), "w") as f:
            f.write("DORINFO: DORINFO1.DEF\nPORT: 1\nBAUD: 38400\n")
        with open(os.path.join(folder, "DORINFO1.DEF"), "w") as f:
            f.write(dropfile(speed="38400 BAUD,N,8,1", minutes=120))
        with open(os.path.join(folder, "wscintro.ani"), "w") as f:
            f.write("[FC15]Welcome.\r\n")
        spread = spread_board(RECORDS, MATCHES)
        every = b"".join(record("a unicorn in the garden, %d" % n) for n in range(MATCHES))
        best = {}
        for _ in range(RUNS):
            for name, board in (("spread", spread), ("every", every)):
                cpu, matches, read = search(folder, board)
                if matches != MATCHES:
                    raise AssertionError("%s: %d matches, not %d" % (name, matches, MATCHES))
                if name not in best or cpu < best[name][0]:
                    best[name] = (cpu, read / len(board))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    spread_us = best["spread"][0] / MATCHES * 1e6
    dialog_us = best["every"][0] / MATCHES * 1e6
    search_us = spread_us - dialog_us
    print("search with %d matches in %d records (%.0f MB), C at each: door CPU %.2f us a match, "
          "the board read %.2f times; anchor, every record a match (the dialog's own CPU): "
          "%.2f us a match; door a match, prompt left out, %.2f us (target < %.1f us)"
          % (MATCHES, RECORDS, RECORDS * 80 / 1e6, spread_us, best["spread"][1], dialog_us,
             search_us, TARGET_US))
    return verdict("search_matches", search_us >= TARGET_US)


if __name__ == "__main__":
    sys.exit(main())
