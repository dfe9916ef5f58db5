"""Writes per page prompt: how many pieces the door's output reaches the caller's line in.

The real door runs a caller's session handed over by a BBS (drop file, COM1 a pseudo-terminal),
under strace, which records every write the door makes on the caller's line. The caller reads
the whole of a 10,000-record board with R, answering every page prompt with ENTER; the writes
on the line's descriptor from the R to "Write to the board?" are counted, with the bytes the
caller received. The anchor is `cat` of the same number of bytes into a pseudo-terminal, under
strace in the same run: the fewest writes the line could take them in, with no prompts between.

Target: each page with its prompt reaches the line in one write when the line takes it, so at
most 2 writes per page prompt (a page that wraps the transmit ring's end may take two)."""

import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

from bench_common import door_is_built, verdict
import harness
from harness import Caller, Door, MENU_PROMPT, PAGE_PROMPT, WRITE_PROMPT, config, dropfile
from board_search import board_bytes

RECORDS = int(os.environ.get("WALLSCRIB_WRITES_RECORDS", "10000"))
TARGET = 2.0


def strace_lines(path):
    with open(path, errors="replace") as f:
        return f.read().splitlines()


def port_descriptor(lines):
    for line in lines:
        match = re.search(r'open(?:at)?\(.*"COM1".*\)\s*=\s*(\d+)', line)
        if match:
            return int(match.group(1))
    raise AssertionError("the door never opened COM1")


def writes_on(lines, fd):
    pattern = re.compile(r"^(?:\d+\s+)?write\(%d," % fd)
    return sum(1 for line in lines if pattern.match(line))


def page_through(board, folder):
    trace = os.path.join(folder, "strace.out")
    wrapper = os.path.join(folder, "traced-wallscrib")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec strace -qq -e trace=openat,write -o "%s" "%s" "$@"\n'
                % (trace, os.path.abspath(harness.BIN)))
    os.chmod(wrapper, 0o755)
    with open(os.path.join(folder, "wscrib.brd"), "wb") as f:
        f.write(board)
    with open(os.path.join(folder, "wscintro.ani"), "w") as f:
        f.write("[FC15]Welcome.\r\n")
    real_bin = harness.BIN
    harness.BIN = wrapper
    try:
        door = Door(["wallscrib.cfg"],
                    config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 38400"),
                    dropfile(speed="38400 BAUD,N,8,1"), folder=folder, copy_assets=False)
    finally:
        harness.BIN = real_bin
    try:
        caller = Caller(door.line)
        caller.expect(MENU_PROMPT)
        start_lines = len(strace_lines(trace))
        start_bytes = door.line.mark()
        caller.send("r\r")
        pages = 0
        while caller.expect_any(WRITE_PROMPT, PAGE_PROMPT, timeout=120) == 1:
            pages += 1
            caller.send("\r")
        lines = strace_lines(trace)
        fd = port_descriptor(lines)
        writes = writes_on(lines[start_lines:], fd)
        received = door.line.mark() - start_bytes
        caller.send("n\r")
        caller.leave()
        if door.wait_exit(30) != 0:
            raise AssertionError("door ended with an error")
        return writes, pages, received
    finally:
        door.close()


def cat_writes(size, folder):
    data = os.path.join(folder, "bytes")
    with open(data, "wb") as f:
        f.write(b"x" * size)
    trace = os.path.join(folder, "cat.strace")
    master, slave = pty.openpty()
    reader = subprocess.Popen(["cat"], stdin=master, stdout=subprocess.DEVNULL)
    try:
        subprocess.run(["strace", "-qq", "-e", "trace=write", "-o", trace, "cat", data],
                       stdout=slave, check=True)
    finally:
        reader.kill()
        reader.wait()
        os.close(master)
        os.close(slave)
    return writes_on(strace_lines(trace), 1)


def main():
    if not door_is_built("output_writes"):
        return 1
    folder = tempfile.mkdtemp(prefix="wallscrib-writes-")
    try:
        writes, pages, received = page_through(board_bytes(RECORDS), folder)
        anchor = cat_writes(received, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    per_prompt = writes / max(pages, 1)
    print("paging %d records: %d writes on the caller's line for %d page prompts, %d bytes: "
          "%.2f writes per page prompt (target <= %.1f)" % (RECORDS, writes, pages, received,
                                                           per_prompt, TARGET))
    print("anchor: cat of the same %d bytes into a pseudo-terminal: %d writes" % (received, anchor))
    return verdict("output_writes", per_prompt > TARGET)


if __name__ == "__main__":
    sys.exit(main())
