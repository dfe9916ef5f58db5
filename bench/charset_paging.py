"""Paging a board of 10,000 records to a UTF-8 caller, against the same paging to a code page 437
caller.

The real door runs a caller's session handed over by a BBS (drop file, COM1 a pseudo-terminal),
once with "CHARSET: UTF8" and once with "CHARSET: CP437". The caller reads the whole board with
R, answering every page prompt with ENTER. What is measured is the door's own CPU time (from the
scheduler's account in /proc/<pid>/schedstat) from the R to "Write to the board?", so the test caller's own
pace does not count; the wall time and the bytes the caller received are printed beside it. The
anchor is `iconv -f CP437 -t UTF-8` translating the same board file, timed in the same run.

Target: the UTF-8 caller's paging costs the door at most 1.5 times the code page 437 caller's."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from bench_common import cpu_seconds, verdict
from harness import Caller, Door, MENU_PROMPT, PAGE_PROMPT, WRITE_PROMPT, config, dropfile
from board_search import board_bytes

RECORDS = int(os.environ.get("WALLSCRIB_PAGING_RECORDS", "10000"))
RUNS = int(os.environ.get("WALLSCRIB_PAGING_RUNS", "3"))
TARGET = 1.5
# Frames and accented letters on every message, as an ANSI board has them.
ART = "[FC09]\xc9\xcd\xcd\xcd\xcd\xbb \xb0\xb1\xb2\xdb Caf\x82 na\x8bve \x84\x94\x81 \xc8\xcd\xbc"


def board_with_art(records):
    data = bytearray(board_bytes(records))
    art = ART.encode("latin-1").ljust(80, b"\0")
    # Every tenth record that is a body line gets the art line instead.
    for i in range(0, records, 10):
        record = data[i * 80:(i + 1) * 80]
        if not record.startswith(b"[COMMENT]") and not record.startswith(b" [FC10]Message#") \
                and not record.startswith(b"[FC09]-----"):
            data[i * 80:(i + 1) * 80] = art
    return bytes(data)


def page_through(charset, board):
    folder = tempfile.mkdtemp(prefix="wallscrib-paging-")
    try:
        with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
            f.write(board)
        with open(os.path.join(folder, "wscintro.ani"), "w") as f:
            f.write("[FC15]Welcome.\r\n")
        door = Door(["wallscrib.cfg"],
                    config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 38400",
                           "CHARSET: " + charset),
                    dropfile(speed="38400 BAUD,N,8,1"), folder=folder, copy_assets=False)
        try:
            caller = Caller(door.line)
            caller.expect(MENU_PROMPT)
            pid = door.process.pid
            start_cpu = cpu_seconds(pid)
            start_bytes = door.line.mark()
            started = time.monotonic()
            caller.send("r\r")
            pages = 0
            while caller.expect_any(WRITE_PROMPT, PAGE_PROMPT, timeout=120) == 1:
                pages += 1
                caller.send("\r")
            wall = time.monotonic() - started
            cpu = cpu_seconds(pid) - start_cpu
            received = door.line.mark() - start_bytes
            caller.send("n\r")
            caller.leave()
            if door.wait_exit(30) != 0:
                raise AssertionError("door ended with an error")
            return cpu, wall, pages, received
        finally:
            door.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def iconv_seconds(board):
    with tempfile.NamedTemporaryFile(suffix=".brd") as f:
        f.write(board)
        f.flush()
        started = time.monotonic()
        subprocess.run(["iconv", "-f", "CP437", "-t", "UTF-8", f.name], stdout=subprocess.DEVNULL,
                       check=True)
        return time.monotonic() - started


def main():
    board = board_with_art(RECORDS)
    best = {}
    for _ in range(RUNS):
        for charset in ("CP437", "UTF8"):
            result = page_through(charset, board)
            if charset not in best or result[0] < best[charset][0]:
                best[charset] = result
    anchor = min(iconv_seconds(board) for _ in range(RUNS))
    for charset, (cpu, wall, pages, received) in best.items():
        print("paging %d records to a %s caller: door CPU %.3f s, %.2f s wall for %d pages, "
              "%d bytes sent" % (RECORDS, charset, cpu, wall, pages, received))
    ratio = best["UTF8"][0] / max(best["CP437"][0], 0.001)
    print("anchor: iconv -f CP437 -t UTF-8 of the same %d-byte board: %.3f s" % (len(board), anchor))
    print("UTF-8 paging costs the door %.2fx the code page 437 paging (target <= %.1fx)"
          % (ratio, TARGET))
    return verdict("charset_paging", ratio > TARGET)


if __name__ == "__main__":
    sys.exit(main())
