"""CPU used by idle doors: a door waiting for a call (the modem has said OK, no ring comes) and a
caller's session sitting at the main menu. Target: no measurable CPU (under 1 % of one core)."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from harness import Caller, Door, MENU_PROMPT, config, dropfile  # noqa: E402
from hayes_modem import HayesModem  # noqa: E402

SECONDS = float(os.environ.get("WALLSCRIB_IDLE_SECONDS", "5"))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(door):
    before = cpu_seconds(door.process.pid)
    time.sleep(SECONDS)
    return (cpu_seconds(door.process.pid) - before) / SECONDS * 100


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
    for what, percent in figures:
        print("idle CPU, %s: %.2f %% of one core (target < 1 %%)" % (what, percent))
    if any(percent >= 1 for _, percent in figures):
        print("idle_cpu: a figure misses its target")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
