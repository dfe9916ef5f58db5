"""What the benchmark scripts share: the end-to-end harness on the path, how a script ends when a
figure misses its target, a lean caller on a pseudo-terminal line (bytes matched, no screen
emulation), the door's CPU time from the scheduler's account, and stopping what a run started.

Not a benchmark itself: scripts/run-benchmarks passes it over."""

import os
import pty
import select
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

# The exit status of a run whose figures came but one misses its target (a failure is 1);
# scripts/run-benchmarks runs such a script once more.
MISSED_TARGET = 3


class RunFailed(Exception):
    pass


def door_is_built(name):
    """False, with a line saying so, when WALLSCRIB_BIN does not name the door to measure."""
    if harness.BIN:
        return True
    print("%s: set WALLSCRIB_BIN to the built wallscrib" % name)
    return False


def verdict(name, missed):
    """The exit status of a run whose figures came: MISSED_TARGET, with a line saying so, when
    one of them misses its target; else 0."""
    if missed:
        print("%s: a figure misses its target" % name)
        return MISSED_TARGET
    return 0


def cpu_seconds(pid):
    """Time the door's one thread has run, from the scheduler's account (nanoseconds)."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


def stop(process):
    """Kills `process` if it still runs, and waits for it."""
    if process.poll() is None:
        process.kill()
    process.wait()


def caller_line():
    """A pseudo-terminal for the door's serial line, neither echoing nor waiting for whole lines:
    (master, the caller's end; slave, the door's)."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~(termios.ECHO | termios.ICANON)
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


class Line:
    """The caller's end of the line: bytes in, and waits for a text to arrive.

    `data` holds what the caller received and `mark` the end of what was last matched in it.
    With `keep_all` every byte stays, so a caller can cut what came between two marks out of
    `data`; without it, what was matched is dropped now and then, for a caller that runs long."""

    def __init__(self, master, keep_all=True):
        self.master = master
        self.keep_all = keep_all
        self.data = bytearray()
        self.mark = 0

    def send(self, keys):
        os.write(self.master, keys)

    def expect(self, *texts, timeout=60):
        """Waits for the first of `texts` after `mark`; its index. `mark` moves past it."""
        deadline = time.monotonic() + timeout
        while True:
            found = [(at, i) for i, at in ((i, self.data.find(t, self.mark))
                                           for i, t in enumerate(texts)) if at >= 0]
            if found:
                at, i = min(found)
                self.mark = at + len(texts[i])
                if not self.keep_all and self.mark > 65536:
                    del self.data[:self.mark]
                    self.mark = 0
                return i
            left = deadline - time.monotonic()
            if left <= 0:
                raise RunFailed("%r not received; got %r" % (texts, bytes(self.data[-300:])))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise RunFailed("the line closed")
                self.data += chunk
