/*
 * Holds the fixed texts the door prints about itself: the full help, the two-line pointer to it
 * and the version notice. Each function returns a view of a string literal, so nothing is
 * formatted at run time, no state is shared, the calls may come in any order and the views stay
 * valid until the program ends. The build supplies one piece, WALLSCRIB_VERSION, which is joined
 * into the version text while compiling; a build that leaves it undefined stops at the error
 * below. Each text ends with its own newline, so a caller can write it out as it stands.
 */
#include "program/usage.h"

#ifndef WALLSCRIB_VERSION
#error "the build gives WALLSCRIB_VERSION"
#endif

// The figures in this text, such as 20 messages to a page, 8 characters of a password and the exit
// codes, are typed in and not taken from constants, so the compiler does not notice when the code
// they describe changes. A new switch, file name or exit code has to be entered here by hand. By
// the rule under Files, PORT: 3 without a file COM3 means /dev/ttyS2.
std::string_view usage_text() {
  return R"(Usage: wallscrib [SWITCH...] CONFIG

Wallscrib is a message-board door. CONFIG is its configuration file: any path,
given as the last argument that is not a switch. Switches may be written in
any case; any other argument is taken as a file name.

Modes:
  wallscrib CONFIG
      BBS mode: the BBS has connected the caller and written a drop file,
      named by the DORINFO: key (DORINFOx.DEF, or DOOR32.SYS).
  wallscrib /local CONFIG
      The sysop uses the door at this console, without a modem.
  wallscrib /wfc CONFIG
      Wait for callers: the door answers the modem on the configured port.
  wallscrib /stdio CONFIG
      BBS mode with the caller on standard input and output (the BBS handles
      telnet); the drop file gives the caller's details, its port is ignored.
  wallscrib /connect:PORT CONFIG
      BBS mode with the caller reached by connecting to 127.0.0.1, TCP PORT.
  wallscrib /telnet CONFIG
      One telnet connection on standard input and output (systemd with
      Accept=yes, inetd); no drop file, callers log in by name and password.
  wallscrib /ssh CONFIG
      One SSH caller on standard input and output, as sshd's forced command
      for the board's account; no drop file, callers log in by name and
      password, and messages for the sysop go to the system log.
  wallscrib /check CONFIG [MODE]
      Setup check: reads the configuration and the drop file as a session of
      that mode would (MODE is one of the switches above), shows what each line
      set and what would stop a session, and changes nothing.
  wallscrib /attach:NODE [CONFIG]
      The sysop's console of a running node (NODE is its node number or the
      path of its socket), drawn on this terminal with its status line; the
      ALT keys work as at the node's own console. CTRL-\ detaches and leaves
      the caller's session as it was.
  wallscrib /nodes [CONFIG]
      Lists the running nodes: node, caller, minutes left, the sysops attached
      and what the caller is doing; a node by process id, the socket to attach.
  wallscrib /users CONFIG
      Lists the callers' file: record, name, last board line read, whether the
      door takes the caller for the sysop (the first record, the SYSOP: name)
      and whether a password is set.
  wallscrib /deluser:NAME CONFIG
      Removes the caller NAME (in any case; quote a name with blanks). Running
      nodes keep their callers' record numbers, so the record is blanked where
      it stands and only blank records at the end are cut off. Record 1, the
      sysop's, is never removed, nor a caller who is online now.
  wallscrib /password:NAME CONFIG
      Sets the password of the caller NAME, typed twice at this terminal and
      not shown (at most 8 characters, kept in upper case); an empty one
      clears it, so the caller chooses one at the next login. The sysop's
      record is changed only when NAME is its name exactly as /users shows it.
      The three take the callers' file's lock, so nodes may run meanwhile.
  wallscrib /export:DIR [CONFIG]
      Writes the board as web pages into the folder DIR (made when missing):
      index.html, page-1.html (the oldest 20 messages) on, board.css, and the
      Atom feed feed.xml of the newest 20. A rerun rewrites only the files that
      changed and removes the pages of messages that are gone. Nodes may run.
  wallscrib /verify CONFIG
      Checks the data files in the door's folder (the board, the callers, the
      save file, a journal, work files and node sockets left behind) and
      reports each problem with its record number; changes nothing.
  wallscrib /repair CONFIG
      Mends what /verify finds, under the locks the nodes take, so nodes may
      run: a copy of each file it changes is kept first as NAME.bak-DATE-TIME.
      A torn message at the board's end is cut back, a torn last record padded
      or cut, marks beyond the board set back, a journal finished and stale
      work files and sockets removed; no whole message is ever dropped.
  wallscrib --help, wallscrib -h
      This text.
  wallscrib --version
      The version, the copyright and the licence (MIT).

Files:
  CONFIG is opened as given, relative to the folder the door is started in.
  The drop file is the DORINFO: path as written, or in upper case when it is
  not found as written. The board (wscrib.brd), the callers' file (wscrib.dat),
  the save file (wscsave.txt) and the texts shown to callers (wscintro, wscins
  and wschelp, as .ani or .txt) are in the folder the door is started in.
  Every running node keeps a socket there (mode 0600) for /attach and
  /nodes: wallscrib-nodeN.sock for node N (the N of DORINFON.DEF; a session
  without a drop file's number, a /telnet caller's, takes the lowest N free),
  or wallscrib-pidP.sock by its process id when a running node holds N.
  The serial device of COM n (PORT: n, or COMn in the drop file) is the file
  COMn in that folder when there is one (a link to /dev/ttyUSB0, say), else
  /dev/ttyS(n-1).

Exit codes:
  0  the session ended normally: E at the menu or at the name prompt, too many
     wrong passwords, keyboard timeout, time used up; --help and --version;
     /check found nothing that would stop a session; /export: wrote the pages;
     /verify found the files sound; /repair left them sound
  1  the door could not start (no argument at all, configuration file, drop
     file, port, modem), a data file failed, the caller's carrier was lost, or
     the sysop pressed ALT-Q; /check found something that would stop a
     session; /deluser: or /password: changed nothing, /export: could not read
     the board or write a page (the reason on standard error); /verify found a
     problem; /repair left one or could not write
  2  the command line was not understood: a command without the name, folder
     or configuration file it needs, /verify and /repair together

What the door shows the sysop before it stops is also written on standard
error: at once when no terminal is drawn there, else repeated once the terminal
is given back. When standard error is the caller's line, it goes to the
system log instead.
)";
}

// The first line repeats the usage line that opens usage_text, so a change to the form of the
// command line belongs in both.
std::string_view help_pointer_text() {
  return "Usage: wallscrib [SWITCH...] CONFIG\n"
         "Try 'wallscrib --help' for every mode and switch.\n";
}

std::string_view version_text() {
  // WALLSCRIB_VERSION must expand to a quoted string, since the compiler joins it with its
  // neighbours: "1.4" gives "wallscrib 1.4" and a line end, while a bare 1.4 does not compile. The
  // blank before the macro's name keeps it from being read as a suffix of the literal.
  return "wallscrib " WALLSCRIB_VERSION
         "\n"
         "Copyright (c) 2027 The Wallscrib developers\n"
         "Free software under the MIT licence: use, copy, change and pass it on, keeping\n"
         "the copyright and licence notice; it comes with no warranty.\n";
}
