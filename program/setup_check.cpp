/*
 * Rehearses the start of a session without a caller and writes what it finds into a report. The
 * configuration file is read twice, first with the startup's parser and then with the board's, and
 * the global records are inspected after each key to say what it did. A fresh startup reading then
 * fills the session again, and the drop file, the caller's line, the sysops and the data files are
 * looked at in turn. Reasons that would stop a session, or end it at once, are collected along the
 * way and decide the result.
 */
#include "program/setup_check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_file.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/save_message.h"
#include "board/users.h"
#include "door/caller_line.h"
#include "door/charset_select.h"
#include "door/command_line.h"
#include "door/door32.h"
#include "door/door_session.h"
#include "door/door_startup.h"
#include "door/session.h"
#include "door/text_util.h"
#include "platform/file.h"
#include "platform/stream_transport.h"
#include "platform/syscalls.h"
#include "platform/sysop_messages.h"
#include "platform/tty_device.h"
#include "program/program_flow.h"

namespace {

// What the check found about one line of the configuration file.
struct LineReport {
  std::string text;                // the line as written, without its line end
  std::vector<std::string> notes;  // what it set, or why it was ignored
  bool taken = false;              // a key of either reading took it
};

// The line end goes first, so the limit counts the text itself: 60 characters stay whole, while 61
// become the first 60 and three dots.
std::string shown(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  constexpr std::size_t widest = 60;
  if (text.size() > widest) text = text.substr(0, widest) + "...";
  return text;
}

// Takes out spaces and line ends wherever they stand, not just at the edges; tabs stay.
std::string without_blanks(std::string_view text) {
  std::string squeezed;
  for (const char c : text) {
    if (c != ' ' && c != '\r' && c != '\n') squeezed += c;
  }
  return squeezed;
}

// The line as the startup looks for its keys in it: blanks out, comment cut, upper case.
std::string prepared(std::string_view raw) {
  // The blanks go before the comment is cut: " port: 2 ' modem" becomes "port:2'modem", then
  // "port:2", and is returned as "PORT:2". A line that is blank or holds just a comment comes back
  // empty, and configuration_lines relies on that to recognise it.
  std::string line = without_blanks(raw);
  if (const std::size_t quote = line.find('\''); quote != std::string::npos) line.resize(quote);
  return upper_case(line);
}

std::string number_text(int64_t number) { return std::to_string(number); }

// What a key of the startup's reading set, from the session record as the line left it.
std::string startup_key_meaning(std::string_view key, const std::string& drop_path,
                                std::string_view line) {
  // Most branches read the session record instead of the line, so the report tells the value that
  // was stored, even where it differs from the one typed. They must therefore run before the next
  // line is taken, which may overwrite it.
  if (key == "SYSOPSECURITY:") {
    return "callers from security level " + number_text(session.door.sysop_security) +
           " are sysops";
  }
  if (key == "SYSOP:") {
    return session.door.named_sysop[0] != '\0'
               ? std::string("the sysop is ") + session.door.named_sysop
               : "no sysop named";
  }
  if (key == "DORINFO:") return "the drop file is " + drop_path;
  if (key == "LOG:") {
    return session.call_log.file_path.empty()
               ? "no call log file: the call log goes to the system log only"
               : "the call log goes to the system log and is appended to " +
                     session.call_log.file_path;
  }
  if (key == "ANSWERSTRING:") {
    return std::string("the modem's answer command is \"") + session.door.answer_string + "\"";
  }
  if (key == "INITSTRING:") {
    return std::string("the modem's init command is \"") + session.door.init_string + "\"";
  }
  if (key == "PORT:") {
    return session.door.com_port == 0 ? "no port (COM 0: a local session)"
                                      : "the port is COM" + number_text(session.door.com_port);
  }
  if (key == "LOCKBAUD:") {
    return session.door.lock_baud > 0
               ? "the port opens at " + number_text(session.door.lock_baud) + " bit/s"
               : "no locked speed";
  }
  if (key == "BAUD:") {
    return session.door.baud > 0 ? "the line speed is " + number_text(session.door.baud) + " bit/s"
                                 : "no speed (0: no port, a local session)";
  }
  if (key == "PARAMS:") return std::string("the line settings are ") + session.door.params;
  if (key == "LOCAL") return "a local session at the console";
  if (key == "WFC") return "the door waits for callers on the modem";
  if (key == "MULTINODE") return "the board is locked while a message is added (several nodes)";
  if (key == "LAN") return "every caller must have a password";
  if (key == "CHARSET:") {
    // A scratch target: this parse just tells whether the value is a known name. The setting
    // reported below comes from the session record.
    CallerCharset named = CallerCharset::cp437;
    const std::string value(line.substr(line.find(key) + key.size()));
    if (!caller_charset_from_text(value, named)) {
      return "\"" + value + "\" names no character set (CP437, UTF8 or AUTO): ignored";
    }
    switch (session.door.caller_charset) {
      case CallerCharset::utf8:
        return "callers are sent UTF-8 and what they type is turned back into code page 437";
      case CallerCharset::automatic:
        return "each caller's terminal that takes ANSI is asked whether it shows UTF-8";
      case CallerCharset::cp437:
        break;
    }
    return "callers are sent the board's code page 437 bytes as they are";
  }
  // A key without a branch above is echoed with the rest of its line. The key has to occur in
  // `line`, because its position there marks where the value begins.
  const std::size_t at = line.find(key);
  return std::string(key) + " " + std::string(line.substr(at + key.size()));
}

// What a value of the startup's reading would do that the sysop would not want; empty when it is
// sound.
std::string startup_key_warning(std::string_view key, std::string_view line) {
  // What follows the key in the prepared line, hence without blanks and in upper case: "params:
  // n81" gives "N81".
  const std::string_view value = line.substr(line.find(key) + key.size());
  // A caller counts as a sysop when the security level is at least this number, so a setting of 0
  // already lets level 0 in.
  if (key == "SYSOPSECURITY:" && session.door.sysop_security <= 0) {
    return "every caller who logs in by name and password (level 0) is a sysop, and so is "
           "nearly every caller a BBS sends: the sysop's level is 1 or more";
  }
  if (key == "LOG:" && !session.call_log.file_path.empty()) {
    const std::string& path = session.call_log.file_path;
    const std::size_t slash = path.rfind('/');
    // The slash stays on the folder, so that "/door.log" gives "/" and not an empty name. A bare
    // file name gives the current folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const bool exists = syscalls().access(path.c_str(), F_OK) == 0;
    // An existing file needs write permission itself; a missing one needs a folder that can be
    // written and searched. Either way the access call that failed is the last one made, so errno
    // below tells its reason.
    if (exists ? syscalls().access(path.c_str(), W_OK) == 0
               : syscalls().access(folder.c_str(), W_OK | X_OK) == 0) {
      return "";
    }
    return "the call log file can not be " + std::string(exists ? "written" : "created") + " (" +
           std::strerror(errno) + "): sessions run, their events go to the system log only";
  }
  if (key == "PORT:") {
    // The number as typed and the port that was stored are judged apart. A typed 0 to 4 passes at
    // once; otherwise the stored value decides whether the port was changed into a valid one or is
    // out of range.
    const int32_t number = parse_number(value);
    if (number >= 0 && number <= 4) return "";
    if (session.door.com_port >= 0 && session.door.com_port <= 4) {
      return "COM ports are 0 to 4: " + number_text(number) + " is taken as " +
             number_text(session.door.com_port);
    }
    return "COM ports are 0 to 4: with a speed the session stops (\"Can not determine port!\"), "
           "without one it is a local session";
  }
  if (key == "PARAMS:" && !value.empty()) {
    // For "N81X" the first test sees "N81" and accepts it, and the second then reports that the
    // rest has no effect.
    const std::string_view taken = value.substr(0, 3);
    if (!is_line_framing(taken)) {
      return "\"" + std::string(value) +
             "\" is not a parity (N, E or O), data bits (7 or 8) and stop bits (1 or 2), as in "
             "N81: the port does not open when the door waits for callers";
    }
    if (value.size() > 3)
      return "only its first three characters, " + std::string(taken) + ", count";
  }
  return "";
}

// Reads board_session.values as board_key_apply_line has just left them, so it must be called
// before the next piece is applied. A reset_line of 0 or less means no limit and is told apart
// before the number is shown.
std::string board_key_meaning(std::string_view key) {
  if (key == "SAVEOLD")
    return "the old board is copied to " + std::string(save_file_name) + " before it is cut back";
  if (board_session.values.reset_line <= 0) return "the board is never cut back";
  return "the board is cut back when it would grow past " +
         number_text(board_session.values.reset_line) + " lines";
}

// One check, used once: run drives the steps, which pass results on through the members and the
// global session. configuration_lines must come first, since it finds the drop file's name, and
// startup must come before session_facts, which reads what it returned. The command line and the
// report string are held by reference and must outlive the object.
class SetupCheck {
 public:
  SetupCheck(const CommandLine& command, std::string& out) : command_(command), out_(out) {}

  // The data files are looked at even when the startup stopped, so that one run can list several
  // problems; the session facts need a completed reading and are left out then. The result is 0
  // when both stops_ and ends_ are empty; warnings alone do not change it.
  int run() {
    say("Setup check of " + name_or_none(command_.config_name) + " for " + mode_text() +
        ", in the folder " + folder() + ".");
    say("Files are tried with the rights of " + user_text() +
        ": run the check as the user the BBS starts the door as.");
    say("");
    configuration_lines();
    const bool started = startup();
    if (started) session_facts();
    data_files();
    verdict();
    return stops_.empty() && ends_.empty() ? 0 : 1;
  }

 private:
  // Every line goes out through here: what it shows of the files is never sent to the
  // terminal as control characters.
  void say(const std::string& line) { out_ += printable(line) + "\n"; }

  static std::string name_or_none(const std::string& name) {
    return name.empty() ? "(no configuration file named)" : name;
  }

  // The flags are tested in a fixed order and the first one set names the mode, so with several
  // set the later ones go unmentioned.
  std::string mode_text() const {
    if (command_.wait_for_callers) return "waiting for callers (/wfc)";
    if (command_.stdio) return "BBS mode with the caller on standard I/O (/stdio)";
    if (command_.connect) return "BBS mode with the caller on a socket (/connect:)";
    if (command_.telnet) return "a telnet connection on standard I/O (/telnet)";
    if (command_.ssh) return "an SSH caller on standard I/O (/ssh)";
    if (command_.local) return "a local session (/local)";
    return "BBS mode";
  }

  // The effective user is the one whose rights count when files are opened. A user without a
  // passwd entry is shown by number alone.
  static std::string user_text() {
    const uid_t uid = ::geteuid();
    const passwd* entry = ::getpwuid(uid);
    const std::string number = "uid " + std::to_string(uid);
    return entry != nullptr ? std::string(entry->pw_name) + " (" + number + ")" : number;
  }

  // Falls back to "." when the path can not be had, for instance because it does not fit the
  // buffer.
  static std::string folder() {
    char path[PATH_MAX];
    return ::getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string(".");
  }

  // Both readings of the configuration file, line by line, each on a session record of its own.
  void configuration_lines() {
    const std::string& name = command_.config_name;
    say("Configuration file " + name_or_none(name) + ":");
    File file;
    // After a failure here config_read_ stays false, which later keeps drop_file silent, as no
    // drop file name is known.
    if (!file.open(name, OpenMode::read)) {
      say("  can not be read: " + std::string(std::strerror(errno)));
      say("");
      return;
    }
    config_read_ = true;
    // Both readings add to the same reports, keyed by line number, so a line shows what either
    // parser made of it. set_by remembers for each key the line that set it last.
    std::map<int, LineReport> lines;
    std::map<std::string, int, std::less<>> set_by;
    // The record is put back to its start values, so that the meanings reported below come from
    // this file and not from earlier use of the session.
    session.reset();
    door_start_values();
    std::string& drop_path = drop_path_;
    std::string piece;
    std::string_view startup_key;
    // A long line may arrive in several pieces. The number moves on when a piece ends in a
    // newline, so the pieces of one line gather in one report.
    for (int number = 1; config_take_line(file, piece, drop_path, startup_key);) {
      LineReport& line = lines[number];
      line.text += piece;
      if (!startup_key.empty()) {
        const std::string ready = prepared(piece);
        // The last argument tells whether the key stands inside the line: "PORT:2" has it at
        // position 0, "XPORT:2" at 1.
        note_key(line, number, startup_key, startup_key_meaning(startup_key, drop_path, ready),
                 set_by, ready.find(startup_key) != 0);
        warn(line, number, startup_key_warning(startup_key, ready));
      }
      if (!piece.empty() && piece.back() == '\n') ++number;
    }

    // The board's keys are read as read_board_keys does it in a session, with the same piece
    // length, so that a key is found here under the same conditions as there. The text was
    // gathered by the first loop; this one adds notes to it.
    file.rewind();
    board_session.values = BoardValues{};
    for (int number = 1; file.read_line(piece, board_key_piece);) {
      const std::string_view key = board_key_apply_line(piece);
      if (!key.empty()) {
        LineReport& line = lines[number];
        // Blanks are kept here, because this parser searches the line as written. Leading blanks
        // do no harm: in "  saveold" the first non-blank and the key are both at 2, while in
        // "xsaveold" they are at 0 and 1, which counts as inside.
        const std::string ready = upper_case(piece);
        note_key(line, number, key, board_key_meaning(key), set_by,
                 ready.find_first_not_of(' ') != ready.find(key));
      }
      if (!piece.empty() && piece.back() == '\n') ++number;
    }

    int quiet = 0;
    for (auto& [number, line] : lines) {
      const std::string ready = prepared(line.text);
      if (ready.empty()) {
        ++quiet;
        continue;
      }
      if (!line.taken) {
        // The prepared text has lost its blanks, but the board's parser saw them: "SAVE OLD" is
        // found here as "SAVEOLD" although neither reading took it. Such a line gets its own
        // reason, apart from one that holds no key.
        if (ready.find("SAVEOLD") != std::string::npos ||
            ready.find("RESETLINE:") != std::string::npos) {
          line.notes.push_back(
              "ignored: the board's keys SAVEOLD and RESETLINE: take no blanks inside");
        } else {
          line.notes.push_back("ignored: it holds none of the keys (a misspelt key is ignored)");
        }
      }
      say("  line " + number_text(number) + ": " + shown(line.text));
      for (const std::string& note : line.notes) say("      " + note);
    }
    if (quiet > 0) say("  (" + number_text(quiet) + " lines are blank or comments)");
    say("");
  }

  // Puts the warning in two places: under its line in the listing, and with the line number in
  // warnings_ for the verdict. An empty text means that there is nothing to warn of.
  void warn(LineReport& line, int number, const std::string& warning) {
    if (warning.empty()) return;
    line.notes.push_back("warning: " + warning);
    warnings_.push_back("line " + number_text(number) + ": " + warning);
  }

  static void note_key(LineReport& line, int number, std::string_view key, std::string meaning,
                       std::map<std::string, int, std::less<>>& set_by, bool inside) {
    line.taken = true;
    if (inside) {
      meaning += " (" + std::string(key) + " found inside the line: keys match anywhere)";
    }
    // The lookup comes before the update below, or the number of the replaced line would be lost.
    // Two pieces of one long line that hold the same key share a number and are not called a
    // replacement.
    const auto before = set_by.find(key);
    if (before != set_by.end() && before->second != number) {
      meaning += "; this replaces line " + number_text(before->second);
    }
    set_by[std::string(key)] = number;
    line.notes.push_back("sets: " + meaning);
  }

  // The reading of a session's startup, as a session runs it; what would stop the session is
  // collected instead of ending the check.
  bool startup() {
    // The line by line pass has left its values in the session, so the record is cleared and read
    // anew, this time with the command line taken into account.
    session.reset();
    reading_ = door_startup_read(command_);
    // Waiting for callers and a telnet or SSH connection of the door's own read no drop file.
    if (!command_.wait_for_callers && !command_.telnet && !command_.ssh) drop_file();
    if (!reading_.stop) return true;
    std::string text;
    // The message may span several lines; they are joined with blanks so that it stays one entry
    // in the verdict.
    for (const std::string& line : sysop_lines(reading_.stop->text)) {
      text += (text.empty() ? "" : " ") + line;
    }
    stops_.push_back(text);
    return false;
  }

  void drop_file() {
    // The configuration's own reading named it; the startup may have stopped before it.
    const std::string& path = drop_path_;
    if (!config_read_) return;
    say("Drop file " + (path.empty() ? std::string("(none named by DORINFO:)") : path) + ":");
    File file;
    // The name is tried as given and then in upper case, so errno afterwards belongs to the second
    // try. An empty name is not tried and gets a reason of its own.
    if (path.empty() ||
        (!file.open(path, OpenMode::read) && !file.open(upper_case(path), OpenMode::read))) {
      const std::string reason = path.empty() ? "no DORINFO: line" : std::strerror(errno);
      say(std::string("  can not be read: ") + reason +
          (session.door.local != 0 ? "; a local session goes on without it" : ""));
      say("");
      return;
    }
    static constexpr const char* door32_fields[] = {"comm type (0 local, 1 serial, 2 telnet)",
                                                    "descriptor of the caller's line",
                                                    "speed",
                                                    "BBS software",
                                                    "caller's record number",
                                                    "caller's real name",
                                                    "caller's handle",
                                                    "security level",
                                                    "minutes left",
                                                    "emulation (0 ASCII, 1 ANSI...)",
                                                    "node"};
    static constexpr const char* fields[] = {"BBS name",
                                             "sysop's first name",
                                             "sysop's last name",
                                             "port",
                                             "speed",
                                             "not used",
                                             "caller's first name",
                                             "caller's last name",
                                             "caller's location",
                                             "ANSI (0 no, 1 yes)",
                                             "security level",
                                             "minutes left"};
    const bool door32 = is_door32_name(path);
    // A span lets one loop walk either table. The table's length also limits how many lines are
    // shown: 11 for a DOOR32 file, 12 otherwise.
    const std::span<const char* const> labels =
        door32 ? std::span<const char* const>(door32_fields) : std::span<const char* const>(fields);
    // With /stdio and /connect the BBS hands the caller over itself: the handle is not read.
    const bool handle_unused = door32 && (command_.stdio || command_.connect);
    std::string line;
    int number = 0;
    for (const char* field : labels) {
      if (!read_whole_line(file, line)) break;
      ++number;
      say("  line " + number_text(number) + " (" + field +
          (number == 2 && handle_unused ? ", not used with /stdio or /connect:" : "") +
          "): " + shown(line));
    }
    // The loop leaves in `number` the count of lines really read, so a file of 11 lines gets this
    // remark. The shorter DOOR32 list is exempt from the test.
    if (!door32 && number < 12) {
      say("  it ends before line 12 (minutes left), which must be there");
    }
    say("");
  }

  // Joins pieces of up to 256 characters until one ends the line, so a long line counts once. A
  // last line without a newline still counts; false means that nothing was left to read.
  static bool read_whole_line(File& file, std::string& line) {
    line.clear();
    std::string piece;
    bool any = false;
    while (file.read_line(piece, 256)) {
      any = true;
      line += piece;
      if (line.back() == '\n') break;
    }
    return any;
  }

  // True when the startup read a DOOR32 file that names something other than a local session. The
  // first half guards the second, which needs that file's data to be present.
  bool door32_line() const { return reading_.door32 && reading_.door32->comm != Door32Comm::local; }

  // A caller who is not on a COM port: where the line would be, and what can be told about it
  // from here without touching it.
  void caller_line() {
    // The modes with a line of their own report it and return. The COM port mode leaves the switch
    // instead, because the line then comes from the DOOR32 file.
    switch (reading_.mode) {
      case CallerLineMode::stdio:
      case CallerLineMode::telnet:
        say(std::string("  the caller is on standard input and output") +
            (reading_.mode == CallerLineMode::telnet ? ", speaking telnet with the door"
                                                     : ", raw bytes (the BBS handles telnet)") +
            "; standard error " +
            (standard_error_is_caller_line() ? "is that line here, so messages for the sysop "
                                               "would go to the system log"
                                             : "is not that line here"));
        return;
      case CallerLineMode::ssh:
        say("  the caller is on standard input and output, an SSH session that sshd starts "
            "the door in (on a pseudo-terminal when the caller asks for one); messages for the "
            "sysop go to the system log");
        return;
      case CallerLineMode::connect:
        connect_back();
        return;
      case CallerLineMode::com_port:
        break;
    }
    // Using the DOOR32 data without a test relies on session_facts, which in COM port mode calls
    // this method just when door32_line is true.
    const Door32File& file = *reading_.door32;
    const std::string what =
        file.comm == Door32Comm::serial ? "a serial line" : "a socket the door speaks telnet on";
    say("  the caller is on descriptor " + number_text(file.handle) + ", " + what +
        ", which the BBS passes when it starts the door (the check can not see it)");
  }

  // Connecting would look like the caller to the BBS: the check only reads the port number and
  // whether anything listens there now.
  void connect_back() {
    const std::string& text = reading_.connect_port;
    // 0 stands for a text that is no port number, and that goes to stops_. A port on which nothing
    // listens is merely noted, since the BBS may still open it before it starts the door.
    const int32_t port = connect_port_number(text);
    if (port == 0) {
      say("  /connect:" + text + " names no TCP port (1 to 65535)");
      stops_.push_back("Not a port number for /connect: \"" + text + "\"");
      return;
    }
    say("  the caller is reached by connecting to 127.0.0.1 port " + text + ": " +
        (loopback_listener(port) ? "something listens there now"
                                 : "nothing listens there now (the BBS must before it starts "
                                   "the door)"));
  }

  // A socket in the listening state on `port` of the loopback or of every address.
  static bool loopback_listener(int32_t port) {
    // The kernel's socket tables for IPv4 and IPv6 are read as text, so no connection is made. A
    // table that can not be opened yields no lines and counts as holding no listener.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream sockets(table);
      std::string line;
      std::getline(sockets, line);  // the heading
      while (std::getline(sockets, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = local.rfind(':');
        if (state != "0A" || colon == std::string::npos) continue;
        const std::string address = local.substr(0, colon);
        // Three forms match: the IPv4 loopback, an address made up of zeros, which stands for
        // every address, and the IPv6 loopback.
        const bool loopback_or_any = address == "0100007F" ||
                                     address.find_first_not_of('0') == std::string::npos ||
                                     address == "00000000000000000000000001000000";
        if (loopback_or_any && std::stol(local.substr(colon + 1), nullptr, 16) == port) {
          return true;
        }
      }
    }
    return false;
  }

  void session_facts() {
    say("The session:");
    if (reading_.drop_read) {
      const std::string from = session.door.user_location[0] != '\0'
                                   ? std::string(" of ") + session.door.user_location
                                   : "";
      // Printed before session_time, which may raise the minutes, so this line shows what the
      // reading of the drop file gave.
      say(std::string("  caller ") + session.door.user_name + from + ", security level " +
          number_text(session.door.security) + ", " + number_text(session.door.minutes_left) +
          " minutes, ANSI " + (session.door.ansi != 0 ? "on" : "off") +
          (session.door.security >= session.door.sysop_security ? ", a sysop" : ""));
      session_time();
    }
    // A line named by the mode or the DOOR32 file goes first, and the COM port number is then not
    // looked at. Otherwise 0 is a local session with nothing to open, 1 to 4 are tried as devices,
    // and other numbers go to stops_.
    if (reading_.mode != CallerLineMode::com_port || door32_line()) {
      caller_line();
    } else if (session.door.com_port == 0) {
      say("  no port: a local session at the console");
    } else if (session.door.com_port < 0 || session.door.com_port > 4) {
      say("  port COM" + number_text(session.door.com_port) + ": only COM1 to COM4 exist");
      stops_.push_back("Can not determine port!");
    } else {
      const ComDeviceCheck device = com_device_check(session.door.com_port);
      const std::string problem = com_device_problem(device);
      say(std::string(session.door.wait_for_callers != 0 ? "  the modem is on "
                                                         : "  the caller is on ") +
          "COM" + number_text(session.door.com_port) + " at " + session.door.speed_text + ": " +
          com_device_where(session.door.com_port, device) + ": " +
          (problem.empty() ? "it opens as a serial line" : problem));
      if (!problem.empty()) {
        stops_.push_back("Failure opening comm port!! " +
                         com_device_where(session.door.com_port, device) + ": " + problem);
      }
    }
    const bool password_login = !reading_.drop_read;
    say(password_login ? "  callers log in by name and password"
                       : "  the drop file's caller is taken as logged in");
    sysops();
    say("");
  }

  // What the session makes of the drop file's minutes: a session at the console gets the local
  // rule, and a caller with no time left is logged off at once.
  void session_time() {
    // Kept because settle_session_time changes the record. A console session given 0 minutes gets
    // 45, which the first branch reports. A caller on a line who is given 0 keeps 0 and is entered
    // in ends_, while one given 2 keeps 2 and nothing is said.
    const int32_t given = session.door.minutes_left;
    const bool on_a_line =
        reading_.mode != CallerLineMode::com_port || door32_line() || session.door.com_port != 0;
    // settle_session_time decides by these flags, so they have to be set before the call.
    session.door.local = on_a_line ? 0 : 1;
    session.door.password_login = reading_.drop_read ? 0 : 1;
    settle_session_time();
    if (session.door.minutes_left != given) {
      say("  a session at the console with 2 minutes or less gets " +
          number_text(session.door.minutes_left) + " minutes");
    } else if (session.door.minutes_left <= 0) {
      say("  the caller has no time left: the session ends at once with \"Over time limit!\"");
      ends_.push_back("The caller has no time left (" + number_text(given) +
                      " minutes): the session ends with \"Over time limit!\" before the menu.");
    }
  }

  // Who the session would take for the sysop, and who would get the first record of an empty
  // callers' file.
  void sysops() {
    const std::string by_key = session.door.named_sysop;
    const std::string by_drop_file = reading_.drop_read ? session.door.sysop_name : "";
    std::string names;
    if (!by_key.empty()) names += ", " + by_key + " (SYSOP:)";
    if (!by_drop_file.empty()) names += ", " + by_drop_file + " (the drop file)";
    say("  sysops: callers from security level " + number_text(session.door.sysop_security) +
        ", the caller in the first record of " + user_file_name + names);
    // The name from SYSOP: wins over the drop file's, although both are listed above as sysops. It
    // is empty when neither gives one, and the texts below allow for that.
    const std::string kept = !by_key.empty() ? by_key : by_drop_file;
    const std::string empty_file = "  on an empty " + std::string(user_file_name) + " ";
    if (handed_over_by_bbs(reading_)) {
      say(empty_file + "the first record is kept for " +
          (kept.empty() ? "the sysop, who is named by nobody (SYSOP: names one)" : kept) +
          ": a caller the BBS sends first gets the next");
    } else if (!kept.empty()) {
      say(empty_file + "the first record goes to " + kept +
          ": whoever else registers first gets the next");
    } else {
      say(empty_file + "the first caller to register takes the first record");
    }
  }

  void data_files() {
    say("Data files in " + folder() + ":");
    // Creating a file needs both write and search permission on the folder. The reason is taken at
    // once, before later calls can change errno.
    const bool folder_writable = syscalls().access(".", W_OK | X_OK) == 0;
    const std::string folder_reason = folder_writable ? "" : std::strerror(errno);
    data_file(board_file_name, "board", folder_writable, folder_reason, true);
    data_file(user_file_name, "callers", folder_writable, folder_reason, false);
    data_file(save_file_name, "save file", folder_writable, folder_reason, false);
    if (!folder_writable) {
      say("  the folder can not be written (" + folder_reason +
          "): W can not create its work file");
    }
    // These are the base names that the program passes to text_display for the introduction and
    // the instructions. A missing text is reported but does not count as a stop.
    for (const char* text : {"wscintro", "wscins"}) {
      const std::string ani = std::string(text) + ".ani";
      const std::string txt = std::string(text) + ".txt";
      const bool has_ani = readable(ani);
      const bool has_txt = readable(txt);
      if (has_ani || has_txt) {
        say("  " + std::string(text) + ": " + (has_ani ? ani : "") +
            (has_ani && has_txt ? " and " : "") + (has_txt ? txt : "") + " can be read");
      } else {
        say("  " + std::string(text) + ": neither " + ani + " nor " + txt +
            " can be read: callers see nothing there");
      }
    }
    say(std::string("  wschelp.txt: ") +
        (readable("wschelp.txt") ? "can be read" : "can not be read: the editor's help is empty"));
    say("");
  }

  // Opened as a regular file only, so that a pipe of that name can not hold the check up.
  static bool readable(const std::string& name) {
    File file;
    return file.open_regular(name, OpenMode::read);
  }

  void data_file(const char* name, const char* what, bool folder_writable,
                 const std::string& folder_reason, bool is_board) {
    const bool is_users = std::string_view(name) == user_file_name;
    const std::string head = "  " + std::string(name) + " (" + what + "): ";
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link is not followed and is reported below as
    // not a regular file. A failure is taken to mean that the file is not there. That becomes a
    // stop just for the callers' file, and then only when the folder does not let it be created.
    if (syscalls().lstat(name, &info) != 0) {
      if (folder_writable) {
        say(head + "not there yet; it is created when first needed");
      } else {
        say(head + "not there, and it can not be created: " + folder_reason);
        if (is_users) stops_.push_back("Can not open user data file: " + std::string(name));
      }
      return;
    }
    // Tested before the open below, so that a pipe or a device of that name is not opened at all.
    if (!S_ISREG(info.st_mode)) {
      say(head + "is not a regular file");
      if (is_users) stops_.push_back("Can not open user data file: " + std::string(name));
      return;
    }
    File file;
    if (!file.open(name, OpenMode::read_write)) {
      // Saved now, because the second open inside readable may change errno.
      const std::string reason = std::strerror(errno);
      const bool can_read = readable(name);
      say(head + (can_read ? "can be read but not written: " : "can not be opened: ") + reason);
      if (is_users) stops_.push_back("Can not open user data file: " + std::string(name));
      return;
    }
    std::string text = head + "can be read and written";
    if (is_board || is_users) {
      // The board is tried on the range given by its two constants, the callers' file with 0 and
      // 0. The lock is given back at once, so that running nodes are hardly held up. A lock that
      // is taken is a passing state and is reported without becoming a stop.
      const int64_t offset = is_board ? board_lock_offset : 0;
      const int64_t length = is_board ? board_lock_length : 0;
      if (file.try_lock(offset, length)) {
        file.unlock(offset, length);
        text += is_board ? "; the board's lock can be taken" : "; its lock can be taken";
      } else {
        text += "; its lock is held by another node just now";
      }
      if (is_board && session.door.multinode == 0)
        text += " (MULTINODE is off, so no lock is used)";
    }
    say(text);
  }

  // Warnings are printed whatever the outcome. A stop outranks an early end: with entries in both
  // lists, just the stops are shown.
  void verdict() {
    if (!warnings_.empty()) {
      say("Warnings:");
      for (const std::string& warning : warnings_) say("  " + warning);
    }
    if (!stops_.empty()) {
      say("A session would not start:");
      for (const std::string& stop : stops_) say("  " + stop);
    } else if (!ends_.empty()) {
      say("A session would start and end at once:");
      for (const std::string& end : ends_) say("  " + end);
    } else {
      say("Nothing would stop a session from starting.");
    }
  }

  const CommandLine& command_;
  std::string& out_;
  // Filled by startup; the steps that describe the line, the time and the sysops depend on it.
  StartupReading reading_;
  // Written through a reference during the first configuration reading; empty when no drop file
  // was named there.
  std::string drop_path_;
  bool config_read_ = false;
  // What would keep a session from starting. Several steps add to it, and one entry is enough for
  // the result 1.
  std::vector<std::string> stops_;
  std::vector<std::string> ends_;      // what would end a session as soon as it started
  std::vector<std::string> warnings_;  // sound enough to start, but not what a sysop wants
};

}  // namespace

// Appends to `report` without clearing it. The check overwrites the global session and the board's
// values, so it is not to be called while a session is running in the same process.
int setup_check(const CommandLine& command, std::string& report) {
  return SetupCheck(command, report).run();
}
