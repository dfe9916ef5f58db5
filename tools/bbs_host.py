#!/usr/bin/env python3
"""A small BBS host: takes telnet callers on a loopback port and hands each one to the door.

It works the way the BBS packages that sysops run on Linux start a native door, in one of three
styles:

    door32   writes DOOR32.SYS with comm type 2 and the number of the caller's socket, and
             starts the door with that socket inherited; the door speaks telnet itself.
    stdio    speaks telnet with the caller itself and connects the caller to the door's
             standard input and output through a pseudo-terminal (80 x 25, raw), starting
             `door /stdio CONFIG`.
    connect  speaks telnet with the caller itself, opens a temporary loopback listener and
             starts `door /connect:PORT CONFIG`; the door connects to it and the host passes
             the caller's raw bytes both ways.
    serial   the bridge sysops use for doors that know only a serial line: speaks telnet with
             the caller itself, links a raw pseudo-terminal as COM1 in the folder, writes
             DORINFO1.DEF (COM1) by default and starts `door CONFIG`.

    bbs_host.py --style door32 --door build/wallscrib --folder board [--listen 127.0.0.1:0]
                [--config wallscrib.cfg] [--dropfile DOOR32.SYS] [--calls N] ...

The host writes the drop file (DOOR32.SYS, or DORINFO1.DEF with --dropfile-format dorinfo) into
the folder before each call and runs the door there. In the stdio and connect styles its
DOOR32.SYS names no socket: line 2 is 0, or -1 with --no-handle, as some BBS packages write it. Each caller on at the same time gets the
lowest free node number; "{node}" in --config and --dropfile is replaced by it. The host prints
"listening on ADDRESS:PORT" once it takes calls (port 0 lets the kernel pick) and "call N on
node M: door ended with code C" after each call; with --calls N it stops after N calls, with
the last door's exit code. The door's standard error is the host's own.

Only the standard library is used, so a test or a sysop can run it anywhere.
"""

import argparse
import fcntl
import os
import pty
import select
import socket
import struct
import subprocess
import sys
import termios
import threading
import tty

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, NAWS = 0, 1, 3, 31
NO, YES, WANTNO, WANTYES = "no", "yes", "wantno", "wantyes"


class Telnet:
    """One side of a telnet connection: takes every command and subnegotiation out of the
    bytes received (also when split over reads), turns IAC IAC into 255, doubles 255 in what is
    sent, and settles options once each way (the state machine of RFC 1143 without its queue),
    so two sides never loop. `local` are the options this side performs when asked or offers,
    `remote` those it asks the other side for. The side that takes keys (`keys`, the BBS's)
    also turns the caller's CR NUL and CR LF into the CR of the Enter key."""

    def __init__(self, local=(), remote=(), keys=True):
        self.keys = keys
        self.local_wanted = set(local)
        self.remote_wanted = set(remote)
        self.local = {}
        self.remote = {}
        self.window = None  # (columns, rows) from the other side's NAWS
        self.commands = []  # (verb, option) as received, for tests to look at
        self._state = "data"
        self._verb = None
        self._sub = bytearray()
        self._after_cr = False

    def offer(self):
        """What to send first: the offers and requests for every wanted option."""
        out = bytearray()
        for option in sorted(self.local_wanted):
            out += self._ask(self.local, option, WILL)
        for option in sorted(self.remote_wanted):
            out += self._ask(self.remote, option, DO)
        return bytes(out)

    @staticmethod
    def _ask(table, option, verb):
        if table.get(option, NO) != NO:
            return b""
        table[option] = WANTYES
        return bytes([IAC, verb, option])

    def enabled(self, option, remote=False):
        return (self.remote if remote else self.local).get(option, NO) == YES

    def receive(self, data):
        """The data in `data` for the layer above, and the replies to send back."""
        out = bytearray()
        replies = bytearray()
        for byte in data:
            state = self._state
            if state == "data":
                if byte == IAC:
                    self._state = "iac"
                elif self._after_cr and byte in (0, 10):
                    self._after_cr = False
                else:
                    self._after_cr = self.keys and byte == 13
                    out.append(byte)
            elif state == "iac":
                if byte == IAC:
                    self._after_cr = False
                    out.append(IAC)
                    self._state = "data"
                elif byte in (WILL, WONT, DO, DONT):
                    self._verb = byte
                    self._state = "option"
                elif byte == SB:
                    self._sub = bytearray()
                    self._state = "sub"
                else:
                    self._state = "data"  # NOP, GA, AYT and the like carry nothing here
            elif state == "option":
                self.commands.append((self._verb, byte))
                replies += self._negotiate(self._verb, byte)
                self._state = "data"
            elif state == "sub":
                if byte == IAC:
                    self._state = "sub_iac"
                else:
                    self._sub.append(byte)
            elif state == "sub_iac":
                if byte == IAC:
                    self._sub.append(IAC)
                    self._state = "sub"
                else:
                    self._subnegotiation(bytes(self._sub))
                    self._state = "data"
        return bytes(out), bytes(replies)

    def _negotiate(self, verb, option):
        if verb in (WILL, WONT):
            table, wanted, yes, no = self.remote, self.remote_wanted, DO, DONT
        else:
            table, wanted, yes, no = self.local, self.local_wanted, WILL, WONT
        state = table.get(option, NO)
        if verb in (WILL, DO):
            if state == NO:
                if option in wanted:
                    table[option] = YES
                    return bytes([IAC, yes, option])
                return bytes([IAC, no, option])
            if state == WANTYES:
                table[option] = YES
            elif state == WANTNO:
                table[option] = NO
            return b""
        if state == YES:
            table[option] = NO
            return bytes([IAC, no, option])
        table[option] = NO
        return b""

    def _subnegotiation(self, body):
        if len(body) == 5 and body[0] == NAWS:
            self.window = struct.unpack(">HH", body[1:])

    @staticmethod
    def send(data):
        """`data` as it goes on the wire: every 255 doubled."""
        return data.replace(b"\xff", b"\xff\xff")


def bbs_telnet():
    """The telnet of a BBS: it echoes, suppresses go-ahead and wants binary both ways, and asks
    for the caller's window size."""
    return Telnet(local=(ECHO, SGA, BINARY), remote=(SGA, BINARY, NAWS))


def door32_text(comm_type, handle, real_name, alias, security, minutes, emulation, node,
                speed=115200, bbs="Wallscrib test host 1.0", user_number=1, line_end="\r\n"):
    lines = [comm_type, handle, speed, bbs, user_number, real_name, alias, security, minutes,
             emulation, node]
    return "".join("%s%s" % (line, line_end) for line in lines)


def dorinfo_text(real_name, security, minutes, ansi, bbs="Wallscrib test host 1.0"):
    first, _, last = real_name.partition(" ")
    lines = [bbs, "SYSOP", "PERSON", "COM1", "38400 BAUD,N,8,1", "0", first, last, "LOOPBACK",
             ansi, security, minutes]
    return "".join("%s\r\n" % line for line in lines)


def put_file(path, text):
    """Writes a file whole: a door starting on another node never reads it half written."""
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="latin-1", newline="") as f:
        f.write(text)
    os.replace(temporary, path)


def relay(caller, telnet, door_fd, is_socket, keep=None):
    """Passes bytes between the caller's socket (telnet) and the door's side (raw) until
    either side closes. The door's side is a pty master or a socket. Returns when one side
    has gone; the caller is then told nothing more. `keep` is a pty slave to close once the
    door has sent its first bytes."""
    caller.sendall(telnet.offer())
    while True:
        try:
            ready, _, _ = select.select([caller, door_fd], [], [])
        except (OSError, ValueError):
            return
        if caller in ready:
            try:
                data = caller.recv(65536)
            except OSError:
                data = b""
            if not data:
                return
            data, replies = telnet.receive(data)
            if replies:
                caller.sendall(replies)
            if data:
                try:
                    if is_socket:
                        door_fd.sendall(data)
                    else:
                        os.write(door_fd, data)
                except OSError:
                    return
        if door_fd in ready:
            try:
                data = door_fd.recv(65536) if is_socket else os.read(door_fd, 65536)
            except OSError:
                data = b""  # a pty master reads EIO once the door has closed its side
            if not data:
                if keep is not None:
                    os.close(keep)
                return
            if keep is not None:
                os.close(keep)
                keep = None
            try:
                caller.sendall(telnet.send(data))
            except OSError:
                return


class Host:
    def __init__(self, args):
        self.args = args
        self.nodes = set()
        self.lock = threading.Lock()
        self.calls = 0
        self.done = threading.Semaphore(0)
        self.last_code = 0

    def node(self):
        with self.lock:
            number = 1
            while number in self.nodes:
                number += 1
            self.nodes.add(number)
            self.calls += 1
            return number, self.calls

    def free(self, number):
        with self.lock:
            self.nodes.discard(number)

    def path(self, template, node):
        return os.path.join(self.args.folder, template.replace("{node}", str(node)))

    def write_dropfile(self, node, handle):
        a = self.args
        if a.dropfile_format == "dorinfo":
            text = dorinfo_text(a.name, a.security, a.minutes, 1 if a.emulation else 0)
        else:
            text = door32_text(a.comm_type, handle, a.name, a.alias, a.security, a.minutes,
                               a.emulation, node, line_end="\n" if a.lf else "\r\n")
        path = self.path(a.dropfile, node)
        os.makedirs(os.path.dirname(path), exist_ok=True)  # a node folder of its own
        put_file(path, text)

    def command(self, node, switch=None):
        config = self.args.config.replace("{node}", str(node))
        return [self.args.door] + ([switch] if switch else []) + [config]

    def call(self, caller):
        node, number = self.node()
        code = None
        try:
            code = getattr(self, "_" + self.args.style)(caller, node)
        finally:
            self.free(node)
            try:
                caller.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            caller.close()
            print("call %d on node %d: door ended with code %s" % (number, node, code),
                  flush=True)
            if code is not None:
                self.last_code = code
            self.done.release()

    def _door32(self, caller, node):
        handle = caller.fileno()
        self.write_dropfile(node, handle)
        door = subprocess.Popen(self.command(node), cwd=self.args.folder,
                                stdin=subprocess.DEVNULL, pass_fds=(handle,))
        # The host keeps its copy of the socket until the door is back, as a BBS does that
        # takes the caller back to its menu afterwards.
        return door.wait()

    def no_handle(self):
        """Line 2 of DOOR32.SYS in the styles that hand the caller over themselves."""
        return -1 if self.args.no_handle else 0

    def _stdio(self, caller, node):
        self.write_dropfile(node, self.no_handle())
        master, slave = pty.openpty()
        tty.setraw(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        door = subprocess.Popen(self.command(node, "/stdio"), cwd=self.args.folder,
                                stdin=slave, stdout=slave, start_new_session=True)
        os.close(slave)
        try:
            relay(caller, bbs_telnet(), master, False)
        finally:
            # Closing the master is the caller's hang-up for the door.
            os.close(master)
        return door.wait()

    def _serial(self, caller, node):
        self.write_dropfile(node, 0)
        master, slave = pty.openpty()
        tty.setraw(slave)
        link = os.path.join(self.args.folder, "COM1")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.ttyname(slave), link)
        door = subprocess.Popen(self.command(node), cwd=self.args.folder,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        # Our copy of the slave stays open until the door has the port open, or the master
        # would read EIO at once; the door's first bytes tell that it has.
        relay(caller, bbs_telnet(), master, False, keep=slave)
        os.close(master)
        return door.wait()

    def _connect(self, caller, node):
        self.write_dropfile(node, self.no_handle())
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        door = subprocess.Popen(self.command(node, "/connect:%d" % port), cwd=self.args.folder,
                                stdin=subprocess.DEVNULL)
        try:
            link = None
            while link is None and door.poll() is None:
                ready, _, _ = select.select([listener], [], [], 0.2)
                if ready:
                    link, _ = listener.accept()
        finally:
            listener.close()
        if link is not None:
            try:
                relay(caller, bbs_telnet(), link, True)
            finally:
                try:
                    link.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                link.close()
        return door.wait()

    def serve(self):
        a = self.args
        address, _, port = a.listen.rpartition(":")
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address or "127.0.0.1", int(port)))
        listener.listen(16)
        print("listening on %s:%d" % listener.getsockname(), flush=True)
        accepted = 0
        while a.calls is None or accepted < a.calls:
            caller, _ = listener.accept()
            accepted += 1
            threading.Thread(target=self.call, args=(caller,), daemon=True).start()
        listener.close()
        for _ in range(accepted):
            self.done.acquire()
        return self.last_code


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--style", choices=("door32", "stdio", "connect", "serial"),
                        required=True)
    parser.add_argument("--door", required=True, help="the door's program")
    parser.add_argument("--folder", default=".", help="the door's data folder")
    parser.add_argument("--config", default="wallscrib.cfg")
    parser.add_argument("--dropfile", default=None,
                        help="DOOR32.SYS, or DORINFO1.DEF in the serial style")
    parser.add_argument("--dropfile-format", choices=("door32", "dorinfo"), default=None)
    parser.add_argument("--listen", default="127.0.0.1:0", help="ADDRESS:PORT for callers")
    parser.add_argument("--calls", type=int, default=None, help="stop after this many calls")
    parser.add_argument("--comm-type", type=int, default=2, dest="comm_type")
    parser.add_argument("--name", default="John Smith", help="the caller's real name")
    parser.add_argument("--alias", default="", help="the caller's handle")
    parser.add_argument("--security", type=int, default=10)
    parser.add_argument("--minutes", type=int, default=30)
    parser.add_argument("--emulation", type=int, default=1, help="0 ASCII, 1 ANSI ...")
    parser.add_argument("--lf", action="store_true", help="DOOR32.SYS lines end in LF alone")
    parser.add_argument("--no-handle", action="store_true", dest="no_handle",
                        help="DOOR32.SYS line 2 is -1 in the stdio and connect styles, as "
                             "ENiGMA½ writes it (else 0)")
    args = parser.parse_args()
    serial = args.style == "serial"
    if args.dropfile_format is None:
        args.dropfile_format = "dorinfo" if serial else "door32"
    if args.dropfile is None:
        args.dropfile = "DORINFO1.DEF" if args.dropfile_format == "dorinfo" else "DOOR32.SYS"
    args.folder = os.path.abspath(args.folder)
    args.door = os.path.abspath(args.door) if os.sep in args.door else args.door
    try:
        return Host(args).serve()
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
