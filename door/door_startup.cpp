#include "door/door_startup.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "door/call_log.h"
#include "door/caller_line.h"
#include "door/charset_select.h"
#include "door/command_line.h"
#include "door/door32.h"
#include "door/door_session.h"
#include "door/node_console.h"
#include "door/port_modem.h"
#include "door/session.h"
#include "door/session_watch.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/sysop_messages.h"

namespace {

// The longest names the startup accepts for the files it opens: any path Linux takes. A longer
// one would be cut and could open some other file, so it is taken as a file that cannot be
// opened.
constexpr std::size_t longest_path = sizeof(DoorSession::config_path) - 1;
static_assert(longest_path == PATH_MAX - 1);

bool path_fits(const std::string& path) { return path.size() <= longest_path; }

// A problem the reading can not get past, thrown from where it is found to door_startup_read,
// which hands it back in the plan.
struct ReadingStopped {
  std::string text;
  int pause_seconds;
};

[[noreturn]] void fail(std::string text, bool pause) {
  throw ReadingStopped{std::move(text), pause ? 2 : 0};
}

// A caller that a BBS hands over on standard I/O or a connection back, or that sshd puts there,
// waits on that line while the door starts: a startup that fails once the line is known tells
// the caller why there.
bool caller_waits_on(CallerLineMode mode) {
  return mode == CallerLineMode::stdio || mode == CallerLineMode::connect ||
         mode == CallerLineMode::ssh;
}

// The value of a number key: low 16 bits, as a 16-bit register would hold them.
int16_t low_16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

std::string squeezed(std::string text) {
  const int length = squeeze_blanks(text.data());
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string trimmed(std::string text) {
  const int length = trim_line(text.data());
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// One whole line of the drop file, cut to `max_chars` characters; false at the end of the
// file. A long line is read to its end, so one overlong field never pushes the following
// fields onto the wrong lines.
bool read_drop_line(File& file, std::string& line, std::size_t max_chars) {
  line.clear();
  std::string piece;
  bool any = false;
  while (file.read_line(piece, 256)) {
    any = true;
    if (line.size() < max_chars) line.append(piece, 0, max_chars - line.size());
    if (!piece.empty() && piece.back() == '\n') break;
  }
  return any;
}

// What follows the first `kept` characters of `raw` that the line's preparation keeps (every
// character but blanks and line ends), with its blanks: a name may hold some.
std::string_view after_kept(std::string_view raw, std::size_t kept) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < raw.size() && raw[at] != '\0' && seen < kept; ++at) {
    if (raw[at] != ' ' && raw[at] != '\r' && raw[at] != '\n') ++seen;
  }
  return raw.substr(at);
}

// The sysop's name after "SYSOP:": up to a comment or the line end, each run of blanks made one,
// no blanks at the ends, upper case, cut to what a record's name holds.
std::string sysop_name_value(std::string_view text) {
  std::string name;
  for (const char c : text) {
    if (c == '\'' || c == '\0' || c == '\r' || c == '\n') break;
    if (c != ' ' && c != '\t') {
      name += upper_char(c);
    } else if (!name.empty() && name.back() != ' ') {
      name += ' ';
    }
  }
  if (name.size() > sizeof session.door.named_sysop - 1)
    name.resize(sizeof session.door.named_sysop - 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// First name and last name joined by one blank, cut to 31 characters, trimmed, upper-cased.
std::string joined_name(const std::string& first, const std::string& last) {
  std::string name = trimmed(first) + " " + trimmed(last);
  if (name.size() > 31) name.resize(31);
  return upper_case(trimmed(name));
}

// The DORINFOx.DEF drop file; true when it was read. A file that is not there is no problem
// for a local run.
bool read_dorinfo(const std::string& path) {
  switch (drop_file_read(path)) {
    case DropFileResult::read:
      return true;
    case DropFileResult::too_short:
      session.door.local = 1;
      fail("Problem reading dorinfo file!!\n", true);
    case DropFileResult::not_opened:
      if (!session.door.local) fail("\nCan not open DORINFOx.DEF file: " + path + "\n", true);
      break;
  }
  return false;
}

// The DOOR32.SYS drop file, put into the session; nothing when it was not there and the run is
// local. A malformed one stops the door as a short DORINFO file does.
std::optional<Door32File> read_door32(const std::string& path, Door32Handle handle) {
  Door32File file;
  std::string problem;
  switch (path_fits(path) ? door32_read(path, file, problem, handle) : Door32Result::not_opened) {
    case Door32Result::read:
      door32_apply(file);
      session.door.node_number = file.node;
      return file;
    case Door32Result::malformed:
      session.door.local = 1;
      fail("Problem reading door32.sys file: " + problem + "!!\n", true);
    case Door32Result::not_opened:
      if (!session.door.local) fail("\nCan not open DOOR32.SYS file: " + path + "\n", true);
      break;
  }
  return std::nullopt;
}

// The reading up to where it stops; `step` is how far applying the plan goes before the stop.
void read_startup(const CommandLine& command, StartupReading& reading, StartupStep& step) {
  if (!command.any_argument) fail("\nNo configuration file specified on the command line!\n", true);

  if (command.local) session.door.local = 1;
  if (command.wait_for_callers) session.door.wait_for_callers = 1;
  const std::string& config_name = command.config_name;
  if (!command.any_switch && config_name.empty()) {
    fail("\nNo suitable options specified on the command line!\n", true);
  }

  door_start_values();
  step = StartupStep::node_socket;

  const std::optional<CallerLineMode> mode = caller_line_mode(command);
  if (!mode) fail("\nOnly one of /wfc, /stdio, /connect:, /telnet and /ssh can be given!\n", true);
  reading.mode = *mode;
  reading.connect_port = command.connect_port;

  std::string& drop_path = reading.drop_path;
  if (!config_read_file(config_name, drop_path)) {
    fail("\nCan not open configuration file: " + config_name + "\n", true);
  }
  set_text(session.door.config_path, config_name);

  // A telnet or SSH connection of its own has no BBS behind it, so no drop file, as when waiting
  // for callers.
  if (!session.door.wait_for_callers && !caller_of_the_doors_own(reading.mode)) {
    if (is_door32_name(drop_path)) {
      // A caller handed over on standard I/O or a connection back is not on line 2's handle.
      reading.door32 =
          read_door32(drop_path, reading.mode == CallerLineMode::com_port ? Door32Handle::used
                                                                          : Door32Handle::unused);
      reading.drop_read = reading.door32.has_value();
    } else {
      reading.drop_read = read_dorinfo(drop_path);
      if (reading.drop_read) session.door.node_number = node_number_from_drop_file(drop_path);
    }
  }

  // What stops the startup from here on comes once the node's socket is open.
  step = StartupStep::port;

  session.door.is_sysop = session.door.security >= session.door.sysop_security ? 1 : 0;
  const std::string line_name =
      caller_line_name(reading.mode, reading.door32 ? &*reading.door32 : nullptr);
  if (!line_name.empty()) {
    // No COM port: the speed is what the BBS said, if it said one, else the kind of line.
    session.door.com_port = 0;
    if (session.door.speed_text[0] == '\0') set_text(session.door.speed_text, "N81");
    const std::string parameters = session.door.speed_text;
    set_text(session.door.speed_text,
             session.door.baud > 0 ? std::to_string(session.door.baud) + parameters : line_name);
    return;
  }
  if (session.door.com_port == 0) session.door.baud = 0;
  if (session.door.baud == 0) session.door.com_port = 0;
  if (session.door.baud > 0 && session.door.lock_baud > 0)
    session.door.baud = session.door.lock_baud;

  if (session.door.wait_for_callers) {
    if (session.door.com_port == 0)
      fail("\nCan not wait for callers. Port or Baud set at 0.  ", false);
    set_text(session.door.speed_text, session.door.params[0] != '\0' ? session.door.params : "N81");
  }
  if (session.door.speed_text[0] == '\0') set_text(session.door.speed_text, "N81");
  const std::string parameters = session.door.speed_text;
  set_text(session.door.speed_text, std::to_string(session.door.baud) + parameters);
}

// How the caller reaches the door, as the call log names it.
std::string_view call_mode(const StartupReading& reading) {
  switch (reading.mode) {
    case CallerLineMode::stdio:
      return "stdio";
    case CallerLineMode::connect:
      return "connect";
    case CallerLineMode::telnet:
      return "telnet";
    case CallerLineMode::ssh:
      return "ssh";
    case CallerLineMode::com_port:
      break;
  }
  if (reading.door32 && reading.door32->comm == Door32Comm::telnet) return "telnet";
  if (session.door.wait_for_callers) return "modem";
  return session.door.local ? "local" : "serial";
}

// The startup stops on what its reading found: the waiting caller and the sysop are told.
void stop_at(const StartupReading& reading, StartupStep step) {
  if (!reading.stop || reading.stop->before != step) return;
  const StartupStop& stop = *reading.stop;
  if (stop.caller_waits) caller_line_refuse(reading.mode, reading.connect_port, stop.text);
  sysop_fail(stop.text, stop.pause_seconds);
}

}  // namespace

void door_start_values() {
  session.door.com_port = 0;
  session.door.baud = 0;
  session.door.init_string[0] = '\0';
  session.door.answer_string[0] = '\0';
  session.door.scratch = session.door.scratch_text;
  session.door.time_warned = 10;
  session.door.lan = 0;
  session.door.sysop_security = 32000;
  session.door.is_sysop = 0;
  session.door.hot_keys[0] = '\0';
  session.door.multinode = 0;
  std::memset(session.door.status_marks, '*', sizeof session.door.status_marks);
  session.door.help_shown = 0;
  session.door.chat_state = ChatState::none;
  session.door.input_background = -1;
  set_text(session.door.crlf, "\r\n");
  std::memset(session.door.status_text, ' ', 80);
  session.door.status_text[80] = '\0';
  session.door.lock_baud = 0;
  session.door.params[0] = '\0';
  session.door.config_path[0] = '\0';
  session.door.named_sysop[0] = '\0';
  // Each caller's terminal is asked whether it shows UTF-8; one that does not answer (a BBS
  // terminal, a door without ANSI) keeps code page 437.
  session.door.caller_charset = CallerCharset::automatic;
}

std::string_view config_apply_line(std::string_view raw, std::string& drop_path) {
  std::string as_written = squeezed(std::string(raw));
  const std::size_t comment = as_written.find('\'');
  if (comment != std::string::npos) as_written.resize(comment);
  const std::string line = upper_case(as_written);

  enum class Key {
    sysop_security,
    sysop,
    dorinfo,
    log,
    answer,
    init,
    port,
    lock_baud,
    baud,
    params,
    local,
    wfc,
    multinode,
    lan,
    charset
  };
  struct Entry {
    std::string_view text;
    Key key;
  };
  // The order decides which key takes a line that holds several ("LOCKBAUD:" holds "BAUD:").
  // "SYSOP:" comes before the keys without a value, which a name may hold (ALAN holds "LAN").
  static constexpr Entry keys[] = {
      {"SYSOPSECURITY:", Key::sysop_security},
      {"SYSOP:", Key::sysop},
      {"DORINFO:", Key::dorinfo},
      // Before the keys a path may hold (/home/alan holds "LAN").
      {"LOG:", Key::log},
      {"ANSWERSTRING:", Key::answer},
      {"INITSTRING:", Key::init},
      {"PORT:", Key::port},
      {"LOCKBAUD:", Key::lock_baud},
      {"BAUD:", Key::baud},
      {"PARAMS:", Key::params},
      {"LOCAL", Key::local},
      {"WFC", Key::wfc},
      {"MULTINODE", Key::multinode},
      {"LAN", Key::lan},
      {"CHARSET:", Key::charset},
  };
  for (const Entry& entry : keys) {
    const std::size_t at = line.find(entry.text);
    if (at == std::string::npos) continue;
    const std::string_view value = std::string_view(line).substr(at + entry.text.size());
    switch (entry.key) {
      case Key::sysop_security:
        session.door.sysop_security = parse_number(value);
        break;
      case Key::sysop:
        set_text(session.door.named_sysop,
                 sysop_name_value(after_kept(raw, at + entry.text.size())));
        break;
      case Key::dorinfo:
        // Linux names are case-sensitive: the path keeps the case it was written in, and
        // drop_file_read falls back to its upper-case form.
        drop_path = std::string_view(as_written).substr(at + entry.text.size());
        break;
      case Key::log:
        session.call_log.file_path = std::string_view(as_written).substr(at + entry.text.size());
        break;
      case Key::answer:
        set_text(session.door.answer_string, value);
        break;
      case Key::init:
        set_text(session.door.init_string, value);
        break;
      case Key::port:
        session.door.com_port = low_16(parse_number(value));
        break;
      case Key::lock_baud:
        session.door.lock_baud = parse_number(value);
        break;
      case Key::baud:
        session.door.baud = parse_number(value);
        break;
      case Key::params:
        set_text(session.door.params, value);
        break;
      case Key::local:
        session.door.local = 1;
        break;
      case Key::wfc:
        session.door.wait_for_callers = 1;
        break;
      case Key::multinode:
        session.door.multinode = 1;
        break;
      case Key::lan:
        session.door.lan = 1;
        break;
      case Key::charset:
        // A value that names no character set leaves the one in force.
        caller_charset_from_text(value, session.door.caller_charset);
        break;
    }
    return entry.text;
  }
  return {};
}

bool config_take_line(File& file, std::string& line, std::string& drop_path,
                      std::string_view& key) {
  if (!file.read_line(line, config_piece)) return false;
  key = config_apply_line(line, drop_path);
  const bool cut = line.size() == config_piece && line.back() != '\n';
  if (key != "DORINFO:" || !cut || line.find('\'') != std::string::npos) return true;
  // A path is never cut into the name of some other file: the rest of its line is read onto it,
  // blanks dropped and up to a comment, as far as a path can go. One that goes further is
  // longer than any path Linux takes, so it opens nothing.
  std::string piece;
  bool commented = false;
  while (file.read_line(piece, config_piece)) {
    const bool ends = piece.back() == '\n';
    if (line.size() <= config_piece + longest_path) line += piece;
    for (const char c : squeezed(piece)) {
      commented = commented || c == '\'';
      if (!commented && drop_path.size() <= longest_path) drop_path += c;
    }
    if (ends) break;
  }
  if (!piece.empty() && piece.back() == '\n' && line.back() != '\n') line += '\n';
  return true;
}

bool config_read_file(const std::string& path, std::string& drop_path) {
  if (!path_fits(path)) return false;
  File file;
  if (!file.open(path, OpenMode::read)) return false;
  std::string line;
  std::string_view key;
  while (config_take_line(file, line, drop_path, key)) {
  }
  return true;
}

DropFileResult drop_file_read(const std::string& path) {
  if (!path_fits(path)) return DropFileResult::not_opened;
  File file;
  if (!file.open(path, OpenMode::read) && !file.open(upper_case(path), OpenMode::read)) {
    return DropFileResult::not_opened;
  }

  std::string line;
  std::string first;
  if (read_drop_line(file, line, 78)) set_text(session.door.bbs_name, trimmed(line));
  if (read_drop_line(file, first, 79) && read_drop_line(file, line, 79)) {
    set_text(session.door.sysop_name, joined_name(first, line));
  }
  if (read_drop_line(file, line, 79)) {
    line = upper_case(line);
    for (std::size_t at = line.find("COM"); at != std::string::npos; at = line.find("COM", at)) {
      line.replace(at, 3, "   ");
    }
    session.door.com_port = low_16(parse_number(squeezed(line)));
  }
  if (read_drop_line(file, line, 18)) {
    line = upper_case(line);
    const std::size_t word = line.find("BAUD");
    int32_t speed = parse_number(squeezed(line.substr(0, word)));
    if (speed < 300) speed = 0;
    session.door.baud = speed;
    std::string parameters;
    if (word != std::string::npos) {
      for (const char c : line.substr(word + 4)) {
        if (c != ',' && c != ' ' && c != '\r' && c != '\n') parameters += c;
      }
    }
    set_text(session.door.speed_text, parameters);
  }
  read_drop_line(file, line, 79);
  if (read_drop_line(file, first, 79) && read_drop_line(file, line, 79)) {
    set_text(session.door.user_name, joined_name(first, line));
  }
  if (read_drop_line(file, line, 78)) set_text(session.door.user_location, trimmed(line));
  if (read_drop_line(file, line, 79)) {
    session.door.ansi =
        static_cast<uint8_t>(static_cast<uint32_t>(parse_number(squeezed(line))) & 0xFFu);
  }
  if (read_drop_line(file, line, 79)) session.door.security = low_16(parse_number(squeezed(line)));
  if (!read_drop_line(file, line, 79)) return DropFileResult::too_short;
  session.door.minutes_left = parse_number(squeezed(line));
  session.door.limit_ticks = allowance_ticks(session.door.minutes_left);
  return DropFileResult::read;
}

StartupReading door_startup_read(const CommandLine& command) {
  StartupReading reading;
  StartupStep step = StartupStep::console;
  try {
    read_startup(command, reading, step);
  } catch (ReadingStopped& stopped) {
    reading.stop = StartupStop{.text = std::move(stopped.text),
                               .pause_seconds = stopped.pause_seconds,
                               .before = step,
                               .caller_waits = caller_waits_on(reading.mode)};
  }
  return reading;
}

void door_startup_apply(const StartupReading& reading) {
  stop_at(reading, StartupStep::console);
  console_set_colors(15, 1);
  tick_timer_hook(1);
  set_exit_routine(door_shutdown);
  console_set_wrap_in_row(true);
  session.door.start_tick = tick_count();
  stop_at(reading, StartupStep::node_socket);
  // From here on the sysop can list and attach to the node, also while it waits for a call.
  node_console_open();
  stop_at(reading, StartupStep::port);

  port_setup(caller_line_open(reading.mode, reading.connect_port,
                              reading.door32 ? &*reading.door32 : nullptr));
  // A telnet or SSH caller of the door's own is answered as a caller in wait-for-callers mode is.
  if (caller_of_the_doors_own(reading.mode)) connected_defaults();

  // Nobody but a BBS's drop file vouches for a caller. Without one every caller gives a
  // password, also when a "local" run opened a port because a port and speed were configured.
  session.door.password_login = reading.drop_read ? 0 : 1;
  session.door.bbs_handover = handed_over_by_bbs(reading) ? 1 : 0;
  if (session.door.wait_for_callers) wait_for_caller();
  session.door.online = 1;
  call_log_set_line(call_mode(reading),
                    caller_line_address(reading.mode, session.door.port.transport.get()));
}

int door_startup(const CommandLine& command) {
  door_startup_apply(door_startup_read(command));
  return 0;
}
