"""A search that finds nothing, on a board of 1,000,000 records (80 MB) and on one of 1,000.

The real door runs a caller's session handed over by a BBS (drop file, COM1 a pseudo-terminal).
The caller searches the board forward for a phrase that no record holds; the time runs from the
Enter that answers the direction prompt until "No match found - " arrives on the caller's line.
The same file is searched by `LC_ALL=C grep -c -i -F` in the same run, each side a few times in
turn, best time kept. The door's peak resident memory (VmHWM) is read at the main menu after the
searches, just before the caller leaves.

Targets: the door's search within 1.5 times grep's time on the large board; peak memory under
8 MB on both boards."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Caller, Door, MENU_PROMPT, config, dropfile  # noqa: E402

LARGE_RECORDS = int(os.environ.get("WALLSCRIB_SEARCH_RECORDS", "1000000"))
SMALL_RECORDS = 1000
RUNS = int(os.environ.get("WALLSCRIB_SEARCH_RUNS", "3"))
PHRASE = "purple elephant"
TIME_TARGET = 1.5
MEMORY_TARGET_KB = 8 * 1024

# Body lines as callers write them: plain text, some with colour codes, of varied length.
BODY_LINES = [
    "Meeting at the club house on Friday, bring your own chairs.",
    "[FC14]For sale:[FC15] two 2400 baud modems, one null-modem cable, cheap.",
    "Has anyone got the new door games running under a multitasker?",
    "",
    "I keep losing carrier after about ten minutes, line noise I suppose.",
    "[FC12]Warning:[FC07] the file area will be down for maintenance on Sunday.",
    "Thanks to everyone who came to the picnic, the photos are in the files.",
    "Looking for a copy of the old terminal program, version 2 or later.",
    "[FC11]Q:[FC15] what is the best way to set up a second node on one PC?",
    "[FC10]A:[FC15] a second serial card and a multitasker with enough memory.",
    "The sysop says the board will be reset when it gets too long again.",
    "My high score in the trade game is still unbeaten, come and try it.",
    "Anybody going to the computer fair next month? I can give a lift.",
    "[BC01][FC14] Happy new year to all callers! [BC00][FC15]",
    "Remember to log off properly, the next caller is waiting for the line.",
    "x",
]


def record(text):
    return text.encode("latin-1").ljust(80, b"\0")


def board_bytes(records):
    """A valid board of `records` records: messages of 3 to 9 body lines, the last one cut so the
    board holds exactly that many records (a board may end inside a message)."""
    parts = []
    count = 0
    number = 0
    line = 0
    while count < records:
        number += 1
        body = 3 + number % 7
        parts.append(record("[COMMENT][FC10]New Author: "))
        parts.append(record(" [FC10]Message# [FC11]%d  [FC10]Line# [FC11]%d[FC15]"
                            % (number, count + 1)))
        for i in range(body):
            parts.append(record(BODY_LINES[(line + i) % len(BODY_LINES)]))
        line += body + 1
        parts.append(record("[FC09]-------------------------[COMMENT]%d" % number))
        count += body + 3
    return b"".join(parts)[:records * 80]


def grep_seconds(path):
    started = time.monotonic()
    result = subprocess.run(["grep", "-c", "-i", "-F", PHRASE, path],
                            env=dict(os.environ, LC_ALL="C"), stdout=subprocess.PIPE, check=False)
    elapsed = time.monotonic() - started
    if result.returncode != 1 or result.stdout.strip() != b"0":
        raise AssertionError("grep found the phrase or failed: %r" % result.stdout)
    return elapsed


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for the door")


class SearchSession:
    """A caller at the main menu of a door whose board is `board`."""

    def __init__(self, board):
        self.folder = tempfile.mkdtemp(prefix="wallscrib-search-")
        with open(os.path.join(self.folder, "wscrib.brd"), "wb") as f:
            f.write(board)
        with open(os.path.join(self.folder, "wscintro.ani"), "w") as f:
            f.write("[FC15]Welcome.\r\n")
        self.door = Door(["wallscrib.cfg"],
                         config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400"),
                         dropfile=dropfile(), folder=self.folder, copy_assets=False)
        self.caller = Caller(self.door.line)
        self.caller.expect(MENU_PROMPT)
        self.caller.send("s\r")

    def search(self, timeout=120):
        """One search pass for the phrase, forward; the seconds it took."""
        self.caller.answer(">uit) - ", PHRASE + "\r")
        self.caller.answer(">everse search? - ", "f")
        self.caller.expect("f")
        started = time.monotonic()
        self.caller.send("\r")
        self.caller.expect("No match found - ", timeout)
        elapsed = time.monotonic() - started
        self.caller.expect(">ew search - ")
        return elapsed

    def new_search(self):
        self.caller.send("n\r")

    def leave(self):
        """Ends the reading and leaves; the peak memory in kB, taken just before the exit."""
        self.caller.send("\r")
        self.caller.expect(MENU_PROMPT)
        peak = peak_memory_kb(self.door.process.pid)
        self.caller.send("e\r")
        code = self.door.wait_exit(30)
        if code != 0:
            raise AssertionError("door ended with code %d" % code)
        return peak

    def close(self):
        self.door.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def measure(records, against_grep):
    board = board_bytes(records)
    session = SearchSession(board)
    try:
        door_times, grep_times = [], []
        for run in range(RUNS):
            if run:
                session.new_search()
            door_times.append(session.search())
            if against_grep:
                grep_times.append(grep_seconds(session.door.path("wscrib.brd")))
        return min(door_times), min(grep_times) if grep_times else None, session.leave()
    finally:
        session.close()


def main():
    failed = False
    door_time, grep_time, large_peak = measure(LARGE_RECORDS, True)
    ratio = door_time / grep_time
    print("search finding nothing, %d records (%.0f MB): door %.3f s, grep -c -i -F %.3f s, "
          "%.2fx grep (target <= %.1fx)" % (LARGE_RECORDS, LARGE_RECORDS * 80 / 1e6, door_time,
                                           grep_time, ratio, TIME_TARGET))
    failed |= ratio > TIME_TARGET
    _, _, small_peak = measure(SMALL_RECORDS, False)
    for records, peak in ((LARGE_RECORDS, large_peak), (SMALL_RECORDS, small_peak)):
        print("peak memory of the door, search on %d records: %.1f MB (target < %d MB)"
              % (records, peak / 1024, MEMORY_TARGET_KB // 1024))
        failed |= peak >= MEMORY_TARGET_KB
    if failed:
        print("board_search: a figure misses its target")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
