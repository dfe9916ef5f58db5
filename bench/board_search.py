"""A search that finds nothing, on boards of 1,000,000 and 4,000,000 records and on one of 1,000.

The real door runs a caller's session handed over by a BBS (drop file, COM1 a pseudo-terminal,
an ANSI caller). The caller searches the board forward for a phrase that no record holds: one of
rare letters ("needle") and one of the commonest ("tea at noon"), on two kinds of board: one of
everyday text, and one made to defeat a filter on one letter, whose every line holds all the
letters of both phrases, shuffled, but never either phrase. The time runs from the Enter
that answers the direction prompt until "No match found - " arrives on the caller's line. In the
same run, and in turn with the door, the same file is searched by `rg -i -F -c` and by
`LC_ALL=C grep -c -i -F` and read by `cat` into /dev/null (the floor of reading it at all); each
is timed the same way, the best of a few runs kept. The door's peak resident memory (VmHWM) is
read at the main menu after the searches, just before the caller leaves.

Targets: on each large board, for each phrase, the door no slower than rg and within 1.5 times
cat; peak memory under 8 MB on the boards of 1,000,000 and of 1,000 records."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from bench_common import verdict
from harness import Caller, Door, MENU_PROMPT, config, dropfile

LARGE_RECORDS = [int(n) for n in
                 os.environ.get("WALLSCRIB_SEARCH_RECORDS", "1000000,4000000").split(",")]
SMALL_RECORDS = 1000
RUNS = int(os.environ.get("WALLSCRIB_SEARCH_RUNS", "3"))
PHRASES = ["needle", "tea at noon"]
RG_TARGET = 1.0
CAT_TARGET = 1.5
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


def letter_lines(count=64, seed=22):
    """Body lines that hold every letter of both phrases, shuffled into words, and neither phrase:
    a filter on any one letter of a phrase lets each of them through."""
    shuffler = random.Random(seed)
    lines = []
    while len(lines) < count:
        words = []
        for letters in ["needle", "teaatnoon"] * 3:
            word = list(letters)
            shuffler.shuffle(word)
            words.append("".join(word))
        line = " ".join(words)[:79]
        if not any(phrase in line.lower() for phrase in PHRASES):
            lines.append(line)
    return lines


def board_bytes(records, body_lines=BODY_LINES):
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
            parts.append(record(body_lines[(line + i) % len(body_lines)]))
        line += body + 1
        parts.append(record("[FC09]-------------------------[COMMENT]%d" % number))
        count += body + 3
    return b"".join(parts)[:records * 80]


def timed(command, expect_count=True):
    """Runs an anchor on the board; its seconds. A search must count 0 lines."""
    started = time.monotonic()
    result = subprocess.run(command, env=dict(os.environ, LC_ALL="C"), stdout=subprocess.PIPE,
                            check=False)
    elapsed = time.monotonic() - started
    # No line found: exit status 1, and a count of 0 (rg prints nothing then).
    if expect_count and (result.returncode != 1 or result.stdout.strip() not in (b"", b"0")):
        raise AssertionError("%s found the phrase or failed: %r" % (command[0], result.stdout))
    if not expect_count and result.returncode != 0:
        raise AssertionError("%s failed" % command[0])
    return elapsed


def anchors(path, phrase):
    """The anchors' commands for `phrase` on the board at `path`."""
    return {
        "rg": (["rg", "-i", "-F", "-c", phrase, path], True),
        "grep": (["grep", "-c", "-i", "-F", phrase, path], True),
        "cat": (["sh", "-c", 'exec cat "$0" >/dev/null', path], False),
    }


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
        self.door = None
        try:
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
        except BaseException:
            self.close()
            raise

    def search(self, phrase, timeout=120):
        """One search pass for `phrase`, forward; the seconds it took."""
        self.caller.answer(">uit) - ", phrase + "\r")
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
        if self.door is not None:
            self.door.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def measure(board, with_anchors):
    """Best seconds of the door and of each anchor for each phrase, and the door's peak memory."""
    session = SearchSession(board)
    try:
        best = {}
        first = True
        for run in range(RUNS):
            for phrase in PHRASES:
                if not first:
                    session.new_search()
                first = False
                times = {"door": session.search(phrase)}
                if with_anchors:
                    path = session.door.path("wscrib.brd")
                    for name, (command, counts) in anchors(path, phrase).items():
                        times[name] = timed(command, counts)
                for name, seconds in times.items():
                    key = (phrase, name)
                    best[key] = min(best.get(key, seconds), seconds)
        return best, session.leave()
    finally:
        session.close()


def main():
    failed = False
    peaks = []
    for records in LARGE_RECORDS:
        for kind, lines in (("everyday text", BODY_LINES), ("every letter", letter_lines())):
            best, peak = measure(board_bytes(records, lines), True)
            if records <= 1000000:
                peaks.append((records, kind, peak))
            for phrase in PHRASES:
                door, rg, grep, cat = (best[(phrase, name)] for name in ("door", "rg", "grep", "cat"))
                print("search finding nothing, %d records (%.0f MB) of %s, %r: door %.4f s; "
                      "rg -i -F -c %.4f s (door %.2fx, target <= %.1fx); cat %.4f s (door %.2fx, "
                      "target <= %.1fx); LC_ALL=C grep -c -i -F %.4f s (door %.2fx)"
                      % (records, records * 80 / 1e6, kind, phrase, door, rg, door / rg,
                         RG_TARGET, cat, door / cat, CAT_TARGET, grep, door / grep))
                failed |= door / rg > RG_TARGET or door / cat > CAT_TARGET
    _, small_peak = measure(board_bytes(SMALL_RECORDS), False)
    peaks.append((SMALL_RECORDS, "everyday text", small_peak))
    for records, kind, peak in peaks:
        print("peak memory of the door, search on %d records of %s: %.1f MB (target < %d MB)"
              % (records, kind, peak / 1024, MEMORY_TARGET_KB // 1024))
        failed |= peak >= MEMORY_TARGET_KB
    return verdict("board_search", failed)


if __name__ == "__main__":
    sys.exit(main())
