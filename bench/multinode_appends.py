"""Appends per second with 1, 4 and 16 nodes saving messages in a loop under MULTINODE.

Each node is a local session of the real door in one shared folder; it registers, then writes and
saves two-line messages for a fixed time. A save that finds the files locked ten times is tried
again from the editor's menu, as a caller would. Afterwards the board must hold every saved
message exactly once, numbered in order."""

import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Caller, Door, check_board, config  # noqa: E402

SECONDS = float(os.environ.get("WALLSCRIB_APPEND_SECONDS", "10"))


def run(nodes):
    folder = tempfile.mkdtemp(prefix="wallscrib-appends-")
    saved, locked, errors = [], [0], []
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
            try:
                count = 0
                while time.monotonic() < until:
                    body = ["node %d message %d" % (n, count), "x"]
                    locked[0] += caller.write_message(body, timeout=120)
                    saved.append(tuple(body))
                    count += 1
            except Exception as error:
                errors.append(error)

        started = time.monotonic()
        threads = [threading.Thread(target=loop, args=(n, c, started + SECONDS))
                   for n, c in enumerate(callers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
        if errors:
            raise errors[0]
        for caller in callers:
            caller.leave()
        for door in doors:
            door.wait_exit(30)
        with open(os.path.join(folder, "wscrib.brd"), "rb") as f:
            messages = check_board(unittest.TestCase(), f.read())
        assert sorted(tuple(b) for _, b in messages) == sorted(saved), "board and saves differ"
        return len(saved) / elapsed, locked[0]
    finally:
        for door in doors:
            door.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    for nodes in (1, 4, 16):
        rate, locked = run(nodes)
        print("appends under MULTINODE, %2d node%s: %6.1f messages saved per second "
              "(%d saves found the files locked and were tried again)"
              % (nodes, "" if nodes == 1 else "s", rate, locked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
