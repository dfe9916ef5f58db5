"""Appends per second with 1, 4 and 16 nodes saving messages in a loop under MULTINODE.

Each node is a local session of the real door in one shared folder; it registers, then writes and
saves two-line messages for a fixed time. A save that finds the files locked ten times is not
saved: the caller presses Enter and aborts the message, and the lock failures are reported.
Afterwards the board must hold every message that was really saved exactly once, numbered in
order, and none of the others. A node whose caller fails fails the whole run."""

import os
import shutil
import sys
import tempfile
import threading
import time
import traceback
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Caller, Door, check_board, config  # noqa: E402

SECONDS = float(os.environ.get("WALLSCRIB_APPEND_SECONDS", "10"))
NODE_COUNTS = (1, 4, 16)


class RunFailed(Exception):
    pass


def run(nodes):
    """Returns (messages saved per second, saves that found the files locked)."""
    folder = tempfile.mkdtemp(prefix="wallscrib-appends-")
    saved, locked, errors = [], [], []
    doors = []
    try:
        for n in range(nodes):
            door = Door(["/local", "wallscrib.cfg"], config("LOCAL", "PORT: 0", "MULTINODE"),
                        com_port=False, folder=folder)
            doors.append(door)
        callers = [Caller(door.console) for door in doors]
        for n, caller in enumerate(callers):
            caller.login_new("node %d" % n, "pw")

        def loop(n, caller, until):
            count = 0
            try:
                while time.monotonic() < until:
                    body = ("node %d message %d" % (n, count), "x")
                    if caller.write_message(body, retry_locked=False, timeout=60):
                        locked.append(body)
                    else:
                        saved.append(body)
                    count += 1
                caller.leave()
            except Exception:  # fails the run below
                errors.append("node %d, message %d:\n%s" % (n, count, traceback.format_exc()))

        started = time.monotonic()
        threads = [threading.Thread(target=loop, args=(n, c, started + SECONDS))
                   for n, c in enumerate(callers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
        if errors:
            raise RunFailed("%d of %d nodes failed:\n%s" % (len(errors), nodes, "\n".join(errors)))
        for n, door in enumerate(doors):
            code = door.wait_exit(30)
            if code != 0:
                raise RunFailed("node %d ended with code %d" % (n, code))
        with open(os.path.join(folder, "wscrib.brd"), "rb") as f:
            messages = check_board(unittest.TestCase(), f.read())
        on_board = sorted(tuple(body) for _, body in messages)
        if on_board != sorted(saved):
            raise RunFailed("the board holds %d messages, the callers saved %d (%d found the "
                            "files locked)" % (len(on_board), len(saved), len(locked)))
        return len(saved) / elapsed, len(locked)
    finally:
        try:
            for door in doors:
                door.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    for nodes in NODE_COUNTS:
        try:
            rate, locked = run(nodes)
        except (RunFailed, AssertionError, OSError) as error:
            print("appends under MULTINODE, %d nodes: FAILED: %s" % (nodes, error),
                  file=sys.stderr)
            return 1
        print("appends under MULTINODE, %2d node%s: %6.1f messages saved per second, "
              "%d saves found the files locked" % (nodes, "" if nodes == 1 else "s", rate, locked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
