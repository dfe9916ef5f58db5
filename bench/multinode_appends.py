"""Saves under MULTINODE with 1, 4 and 16 nodes, each node a door with one lean caller process.

Every node is the real door in BBS mode on the same data files, its caller's line a
pseudo-terminal linked as its COM1, its console headless. Each caller is a small C program of its
own (bench/append_caller.c, compiled here, so that the callers' own CPU weighs little on the
figure) that only matches the door's bytes (no screen emulation), writes two-line messages and
saves them in a loop for a fixed time, and times each save from the Y that answers "Save this
message?" to the main menu's prompt. A save that finds the files locked ten times is aborted and
counted. Afterwards the board must hold every message that was really saved exactly once,
numbered in order, and none of the others.

The anchor, measured in the same run: a small C program (bench/append_anchor.c, compiled here)
with one process per node doing what a save does to the board, the waiting lock, five 80-byte
appends, fdatasync and the unlock, in a loop for the same time.

Targets at 16 nodes: at least 0.9x the anchor's saves per second, p99 under 50 ms, and no node
below half the mean.

With WALLSCRIB_APPEND_BESIDE_CALLERS=1 the anchor is measured once more at 16 nodes, while 16
doors and their callers write messages as before, as many a second as the door's run saved, but
abort each instead of saving it: the anchor's saves per second on a machine as busy with callers
as the door's run is. The target stays against the anchor alone."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from bench_common import MISSED_TARGET, RunFailed, caller_line
from harness import BIN, check_board, dropfile

SECONDS = float(os.environ.get("WALLSCRIB_APPEND_SECONDS", "10"))
BESIDE_CALLERS = os.environ.get("WALLSCRIB_APPEND_BESIDE_CALLERS") == "1"
NODE_COUNTS = (1, 4, 16)
# At 16 nodes: the slowest saves, and the node that saved least against the mean.
P99_TARGET_MS = 50
FEWEST_TARGET = 0.5
# At 16 nodes: the door's saves per second against the anchor's.
RATE_TARGET = 0.9

def start_caller(program, node, master, start, until, pace):
    """One node's caller (bench/append_caller.c), a process of its own on the line's `master`:
    saves in a loop from `start` to `until` (or, with a `pace` of messages a second, begins one
    that often and aborts it where it would save it)."""
    return subprocess.Popen([program, str(node), repr(start), repr(until), repr(pace or 0)],
                            stdin=master, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def caller_outcome(node, process):
    """What `node`'s caller did, once it has ended: (node, saved bodies, locked count,
    latencies in seconds, what went wrong or None)."""
    out, err = process.communicate(timeout=SECONDS + 120)
    if process.returncode != 0:
        return node, [], 0, [], "%s (status %d)" % (err.strip(), process.returncode)
    locked, saved, latencies = out.split()
    numbers = [] if saved == "-" else [int(n) for n in saved.split(",")]
    return (node, [("node %d message %d" % (node, n), "x") for n in numbers], int(locked),
            [] if latencies == "-" else [int(t) / 1e6 for t in latencies.split(",")], None)


DATA_FILES = ("wscrib.brd", "wscrib.dat", "wscsave.txt")


def start_node(folder, node):
    """A door for `node` with COM1 of its own: the node works in a folder of its own, whose
    data files are hard links to the shared ones (a COM port is 1 to 4, and COMn is a name in
    the working folder). Returns (process, the line's master, our copy of its slave)."""
    master, slave = caller_line()
    place = os.path.join(folder, "node%d" % node)
    os.mkdir(place)
    for name in DATA_FILES:
        os.link(os.path.join(folder, name), os.path.join(place, name))
    os.symlink(os.ttyname(slave), os.path.join(place, "COM1"))
    with open(os.path.join(place, "wallscrib.cfg"), "w") as f:
        f.write("DORINFO: DORINFO1.DEF\nPORT: 1\nBAUD: 38400\nMULTINODE\n")
    with open(os.path.join(place, "DORINFO1.DEF"), "w") as f:
        f.write(dropfile(first="NODE", last=str(node), speed="38400 BAUD,N,8,1", minutes=120))
    process = subprocess.Popen([BIN, "wallscrib.cfg"], cwd=place, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    # Our copy of the slave stays open for the run: until the door has the port the master
    # would read EIO.
    return process, master, slave


def summary(saves_by_node, latencies, elapsed):
    latencies = sorted(latencies)
    total = sum(saves_by_node)
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] if latencies else 0
    return {"rate": total / elapsed, "median": statistics.median(latencies) if latencies else 0,
            "p99": p99, "fewest": min(saves_by_node), "most": max(saves_by_node),
            "mean": total / len(saves_by_node)}


def run_door(nodes, caller, pace=None, beside=None):
    """The door's figures with `nodes` nodes saving; with a `pace`, the callers abort their
    messages at that many a second each, and `beside()` runs while they do and its result is
    returned."""
    folder = tempfile.mkdtemp(prefix="wallscrib-appends-")
    doors, callers = [], []
    try:
        for name in DATA_FILES:
            open(os.path.join(folder, name), "wb").close()
        for node in range(nodes):
            doors.append(start_node(folder, node))
        start = time.monotonic() + 2.0
        until = start + SECONDS
        for n, d in enumerate(doors):
            callers.append(start_caller(caller, n, d[1], start, until, pace))
        beside_result = None
        if beside is not None:
            time.sleep(max(0.0, start - time.monotonic()))
            beside_result = beside()
        outcome = [caller_outcome(n, process) for n, process in enumerate(callers)]
        errors = ["node %d: %s" % (o[0], o[4]) for o in outcome if o[4]]
        if errors:
            raise RunFailed("\n".join(errors))
        for node, (process, _, _) in enumerate(doors):
            code = process.wait(30)
            if code != 0:
                raise RunFailed("node %d ended with code %d" % (node, code))
        if pace:
            if os.path.getsize(os.path.join(folder, "wscrib.brd")) != 0:
                raise RunFailed("a caller that aborted every message left the board written")
            return beside_result
        saved = sorted(body for o in outcome for body in o[1])
        with open(os.path.join(folder, "wscrib.brd"), "rb") as f:
            messages = check_board(unittest.TestCase(), f.read())
        if sorted(tuple(body) for _, body in messages) != saved:
            raise RunFailed("the board holds %d messages, the callers saved %d"
                            % (len(messages), len(saved)))
        figures = summary([len(o[1]) for o in outcome], [t for o in outcome for t in o[3]],
                          SECONDS)
        figures["locked"] = sum(o[2] for o in outcome)
        return figures
    finally:
        for process in callers:
            if process.poll() is None:
                process.kill()
                process.communicate()
        for process, master, slave in doors:
            if process.poll() is None:
                process.kill()
                process.wait(5)
            os.close(master)
            os.close(slave)
        shutil.rmtree(folder, ignore_errors=True)


def run_anchor(nodes, anchor):
    folder = tempfile.mkdtemp(prefix="wallscrib-anchor-")
    try:
        board = os.path.join(folder, "wscrib.brd")
        processes = [subprocess.Popen([anchor, board, str(SECONDS)], stdout=subprocess.PIPE,
                                      text=True) for _ in range(nodes)]
        outputs = [p.communicate(timeout=SECONDS + 60)[0].split() for p in processes]
        if any(p.returncode != 0 for p in processes):
            raise RunFailed("the anchor failed")
        saves = [int(o[0]) for o in outputs]
        latencies = [int(t) / 1e6 for o in outputs if len(o) > 1 for t in o[1].split(",")]
        if os.path.getsize(board) != sum(saves) * 5 * 80:
            raise RunFailed("the anchor's board is %d bytes" % os.path.getsize(board))
        return summary(saves, latencies, SECONDS)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def build(folder, name):
    """bench/`name`.c compiled into `folder`; the program's path."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".c")
    program = os.path.join(folder, name)
    subprocess.run(["cc", "-O2", "-o", program, source], check=True)
    return program


def line_of(what, nodes, f):
    return ("%-6s %2d node%s: %7.1f saves/s, median %6.2f ms, p99 %6.2f ms, fewest %d and most "
            "%d saves of a node (mean %.1f)"
            % (what, nodes, " " if nodes == 1 else "s", f["rate"], f["median"] * 1e3,
               f["p99"] * 1e3, f["fewest"], f["most"], f["mean"]))


def main():
    work = tempfile.mkdtemp(prefix="wallscrib-anchor-build-")
    failed = False
    try:
        anchor = build(work, "append_anchor")
        caller = build(work, "append_caller")
        for nodes in NODE_COUNTS:
            try:
                door = run_door(nodes, caller)
                floor = run_anchor(nodes, anchor)
            except (RunFailed, AssertionError, OSError, subprocess.SubprocessError) as error:
                print("appends under MULTINODE, %d nodes: FAILED: %s" % (nodes, error),
                      file=sys.stderr)
                return 1
            print(line_of("door", nodes, door) + ", %d found the files locked" % door["locked"])
            print(line_of("anchor", nodes, floor))
            ratio = door["rate"] / floor["rate"]
            print("       %2d node%s: door %.2fx the anchor's saves/s%s; fewest/mean door %.2f, "
                  "anchor %.2f" % (nodes, " " if nodes == 1 else "s", ratio,
                                   " (target >= %.1fx)" % RATE_TARGET if nodes == 16 else "",
                                   door["fewest"] / door["mean"], floor["fewest"] / floor["mean"]))
            if nodes == 16 and BESIDE_CALLERS:
                try:
                    busy = run_door(16, caller, pace=door["mean"] / SECONDS,
                                    beside=lambda: run_anchor(16, anchor))
                except (RunFailed, OSError, subprocess.SubprocessError) as error:
                    print("the anchor beside the callers: FAILED: %s" % error, file=sys.stderr)
                    return 1
                print(line_of("anchor", nodes, busy) +
                      ", beside 16 callers aborting their messages")
                print("       16 nodes: door %.2fx the anchor's saves/s beside the callers"
                      % (door["rate"] / busy["rate"]))
            if nodes == 16:
                if ratio < RATE_TARGET:
                    print("  saves/s at 16 nodes are below %.1fx the anchor's" % RATE_TARGET)
                    failed = True
                if door["p99"] * 1e3 >= P99_TARGET_MS:
                    print("  p99 at 16 nodes is not below %d ms" % P99_TARGET_MS)
                    failed = True
                if door["fewest"] < FEWEST_TARGET * door["mean"]:
                    print("  a node saved less than half the mean")
                    failed = True
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return MISSED_TARGET if failed else 0


if __name__ == "__main__":
    sys.exit(main())
