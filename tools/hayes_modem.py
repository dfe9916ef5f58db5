#!/usr/bin/env python3
"""A Hayes-compatible modem simulator for the door's wait-for-callers mode.

It sits on the master side of a pseudo-terminal whose slave the door opens as its COM port.
Every command line ending in CR is answered the way a Hayes modem does ("OK", "CONNECT <speed>"
after ATA); `ring()` announces a call. Once connected, bytes pass between the door and the
caller: a callback in tests, or a TCP connection in the command-line mode, where the modem
listens on a loopback port and rings when a caller (telnet, say) connects.

    hayes_modem.py --link COM1 --listen 2323 [--speed 2400]

With --listen 0 the system picks a free port (the tests read it back from /proc).
"""

import argparse
import os
import pty
import select
import socket
import sys
import termios
import threading
import time


class HayesModem:
    def __init__(self, master, speed=2400, connect_trailer="", echo=False, silent=False,
                 answers=True):
        self.master = master
        self.speed = speed
        self.connect_trailer = connect_trailer
        self.echo = echo
        self.silent = silent
        # False: a call that never connects; ATA gets no CONNECT, as when no carrier comes.
        self.answers = answers
        self.commands = []
        self.connected = threading.Event()
        self.on_data = None
        self._line = b""
        self._lock = threading.Lock()

    def write(self, data):
        with self._lock:
            os.write(self.master, data)

    def ring(self):
        self.write(b"RING\r\n")

    def feed(self, data):
        """Bytes the door sent to the modem."""
        if self.connected.is_set():
            if self.on_data:
                self.on_data(data)
            return
        for byte in data:
            ch = bytes([byte])
            if self.echo:
                self.write(ch)
            if ch == b"\r":
                self._command(self._line.strip())
                self._line = b""
            elif ch != b"\n":
                self._line += ch

    def _command(self, line):
        if not line:
            return
        self.commands.append(line.decode("latin-1"))
        if self.silent:
            return
        upper = line.upper()
        if upper.startswith(b"ATA"):
            if not self.answers:
                return
            time.sleep(0.1)
            self.write(b"CONNECT %d%s\r\n" % (self.speed, self.connect_trailer.encode()))
            self.connected.set()
        elif upper.startswith(b"AT"):
            self.write(b"OK\r\n")


IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
ECHO, SGA = 1, 3


class TelnetFilter:
    """Strips telnet commands from a caller's byte stream and folds CR NUL / CR LF to CR, so the
    door gets what the caller typed. The modem asks the client for character mode on connect."""

    GREETING = bytes([IAC, WILL, ECHO, IAC, WILL, SGA])

    def __init__(self):
        self.state = "data"
        self.last_cr = False

    def feed(self, data):
        out = bytearray()
        for byte in data:
            if self.state == "iac":
                if byte in (WILL, WONT, DO, DONT):
                    self.state = "option"
                elif byte == SB:
                    self.state = "sub"
                elif byte == IAC:
                    out.append(IAC)
                    self.state = "data"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sub":
                if byte == IAC:
                    self.state = "sub_iac"
            elif self.state == "sub_iac":
                self.state = "data" if byte == SE else "sub"
            elif byte == IAC:
                self.state = "iac"
            else:
                if self.last_cr and byte in (0, 10):
                    self.last_cr = False
                    continue
                self.last_cr = byte == 13
                out.append(byte)
        return bytes(out)


def open_port_link(link):
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~(termios.ECHO | termios.ICANON)
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    return master, slave


def serve(link, port, speed):
    """Runs the modem on the COM port link until the process is stopped. One caller at a time
    is put through; another who dials in meanwhile finds the line busy. The call is hung up
    when the door lets go of the port (on a pseudo-terminal that is the only sign of DTR
    falling). When the caller hangs up first, the modem drops carrier by closing its side of
    the port and links a fresh port for the next door. Either way it then waits for the next
    caller."""
    master, slave = open_port_link(link)
    modem = HayesModem(master, speed)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    caller = telnet = None
    next_ring = 0.0
    slave_open = True

    def hang_up():
        nonlocal caller
        if caller:
            caller.close()
            caller = None
        modem.connected.clear()

    while True:
        if caller and not modem.connected.is_set() and time.monotonic() >= next_ring:
            modem.ring()  # a modem rings every six seconds until the call is answered
            next_ring = time.monotonic() + 6
        fds = [master, listener] + ([caller] if caller else [])
        ready, _, _ = select.select(fds, [], [], 1.0)
        if master in ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if data:
                if slave_open:
                    os.close(slave)  # the door has the port open now
                    slave_open = False
                if modem.connected.is_set() and caller:
                    caller.sendall(data.replace(b"\xff", b"\xff\xff"))
                else:
                    modem.feed(data)
            elif not slave_open:
                if modem.connected.is_set():
                    hang_up()
                time.sleep(0.05)  # no door on the port: wait for the next one
        if listener in ready:
            newcomer, _ = listener.accept()
            if caller:
                newcomer.close()
            else:
                caller = newcomer
                caller.sendall(TelnetFilter.GREETING)
                telnet = TelnetFilter()
                next_ring = 0.0
        if caller and caller in ready:
            try:
                data = caller.recv(4096)
            except OSError:
                data = b""
            if not data:
                if modem.connected.is_set():
                    os.close(master)
                    if slave_open:
                        os.close(slave)
                    master, slave = open_port_link(link)
                    modem.master = master
                    slave_open = True
                hang_up()
                continue
            data = telnet.feed(data)
            if modem.connected.is_set() and data:
                modem.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--link", required=True, help="name of the COM port link to create")
    parser.add_argument("--listen", type=int, required=True, help="loopback TCP port for callers")
    parser.add_argument("--speed", type=int, default=2400)
    args = parser.parse_args()
    return serve(args.link, args.listen, args.speed)


if __name__ == "__main__":
    sys.exit(main())
