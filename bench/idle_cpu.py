"""CPU used by idle doors: a door waiting for a call (the modem has said OK, no ring comes) and a
caller's session sitting at the main menu, each over 10 seconds. Target: under 0.01 s of CPU in
those 10 seconds. The time on the CPU comes from the scheduler's own account (nanoseconds), not
from the coarse clock ticks of /proc/<pid>/stat."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from harness import Caller, Door, MENU_PROMPT, config, dropfile  # noqa: E402
from hayes_modem import HayesModem  # noqa: E402

SECONDS = float(os.environ.get("WALLSCRIB_IDLE_SECONDS", "10"))
TARGET = 0.01 * SECONDS / 10


def cpu_seconds(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


def measure(door):
    before = cpu_seconds(door.process.pid)
    time.sleep(SECONDS)
    return cpu_seconds(door.process.pid) - before


def waiting_for_a_call():
    door = Door(["/wfc", "wallscrib.cfg"], config("PORT: 1", "BAUD: 2400", "INITSTRING: ATZ"))
    try:
        modem = HayesModem(door.line.master)
        door.line.read_until(b"ATZ\r", timeout=20)
        modem.feed(b"ATZ\r")
        door.wait_screen("Ok")
        return measure(door)
    finally:
        door.close()


def at_the_menu():
    door = Door(["wallscrib.cfg"], config("DORINFO: DORINFO1.DEF", "PORT: 1", "BAUD: 2400"),
                dropfile=dropfile())
    try:
        caller = Caller(door.line)
        caller.pass_intro()
        caller.expect(MENU_PROMPT)
        return measure(door)
    finally:
        door.close()


def main():
    figures = [("door waiting for a call", waiting_for_a_call()),
               ("caller at the main menu", at_the_menu())]
    for what, used in figures:
        print("idle CPU, %s: %.4f s in %g s (target < %g s)" % (what, used, SECONDS, TARGET))
    if any(used >= TARGET for _, used in figures):
        print("idle_cpu: a figure misses its target")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
