"""CPU used by idle doors: a door waiting for a call (the modem has said OK, no ring comes), a
caller's session sitting at the main menu, and a telnet caller sitting at the main menu of a
door started by a BBS host (tools/bbs_host.py) each way: DOOR32.SYS with the caller's socket
inherited (the door speaks telnet), standard I/O and a connect-back socket; each over 10
seconds. Target: under 0.01 s of CPU in those 10 seconds. The time on the CPU comes from the scheduler's own account (nanoseconds), not
from the coarse clock ticks of /proc/<pid>/stat."""

import os
import socket
import subprocess
import sys
import shutil
import tempfile
import time

from bench_common import cpu_seconds, stop, verdict
from harness import BIN, Caller, Door, MENU_PROMPT, SOURCE, TelnetPipe, config, dropfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from hayes_modem import HayesModem  # noqa: E402

SECONDS = float(os.environ.get("WALLSCRIB_IDLE_SECONDS", "10"))
TARGET = 0.01 * SECONDS / 10


def measure_pid(pid):
    before = cpu_seconds(pid)
    time.sleep(SECONDS)
    return cpu_seconds(pid) - before


def measure(door):
    return measure_pid(door.process.pid)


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


def telnet_caller_at_the_menu(style):
    folder = tempfile.mkdtemp(prefix="wallscrib-idle-")
    with open(os.path.join(folder, "wallscrib.cfg"), "w") as f:
        f.write(config("DORINFO: DOOR32.SYS"))
    with open(os.path.join(folder, "wscintro.ani"), "w") as f:
        f.write("[FC15]Welcome.\r\n")
    host = subprocess.Popen(
        [sys.executable, os.path.join(SOURCE, "tools", "bbs_host.py"), "--style", style,
         "--door", BIN, "--folder", folder, "--calls", "1"], stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL, text=True)
    pipe = None
    try:
        port = int(host.stdout.readline().rsplit(":", 1)[1])
        pipe = TelnetPipe(socket.create_connection(("127.0.0.1", port)))
        Caller(pipe).expect(MENU_PROMPT, 30)
        # The host starts each door from the thread that serves the call.
        doors = []
        for task in os.listdir("/proc/%d/task" % host.pid):
            with open("/proc/%d/task/%s/children" % (host.pid, task)) as f:
                doors += [int(pid) for pid in f.read().split()]
        return measure_pid(doors[0])
    finally:
        if pipe:
            pipe.close()
        stop(host)
        host.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    figures = [("door waiting for a call", waiting_for_a_call()),
               ("caller at the main menu", at_the_menu())]
    for style, what in (("door32", "inherited socket"), ("stdio", "standard I/O"),
                        ("connect", "connect-back socket")):
        figures.append(("telnet caller at the main menu, %s" % what,
                        telnet_caller_at_the_menu(style)))
    for what, used in figures:
        print("idle CPU, %s: %.4f s in %g s (target < %g s)" % (what, used, SECONDS, TARGET))
    return verdict("idle_cpu", any(used >= TARGET for _, used in figures))


if __name__ == "__main__":
    sys.exit(main())
