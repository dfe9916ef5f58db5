#include "door/call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "door/session.h"
#include "door/tick_timer.h"
#include "platform/clock.h"
#include "platform/syscalls.h"

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool bare_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-' || c == '/';
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string utc_time(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = {};
  if (gmtime_r(&when, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return "0000-00-00T00:00:00Z";
  }
  return text;
}

void file_failed(const CallLogState& log, int error) {
  sysop_note("Can not write the call log " + log.file_path + ": " + std::strerror(error) +
                 ". The session goes on; its events go to the system log only.",
             SysopLevel::failure);
}

// One write of the whole line on a descriptor opened for appending: lines of nodes that log at
// the same moment never run into each other.
void append_to_file(const std::string& line) {
  CallLogState& log = session.call_log;
  if (log.file_path.empty() || log.file_failed) return;
  if (log.file < 0) {
    log.file = syscalls().open(log.file_path.c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (log.file < 0) {
      log.file_failed = true;
      file_failed(log, errno);
      return;
    }
  }
  const std::string text = utc_time(clock_source().wall_seconds()) +
                           " pid=" + std::to_string(::getpid()) + " " + line + "\n";
  ssize_t put = -1;
  do {
    put = syscalls().write(log.file, text.data(), text.size());
  } while (put < 0 && errno == EINTR);
  if (put == static_cast<ssize_t>(text.size())) return;
  log.file_failed = true;
  file_failed(log, put < 0 ? errno : ENOSPC);
  call_log_close();
}

void write_line(const std::string& line, SysopLevel level) {
  system_log_line(level, line);
  append_to_file(line);
}

}  // namespace

CallLogField log_text(std::string_view name, std::string_view text) {
  return {.name = name, .value = quoted(text)};
}

CallLogField log_number(std::string_view name, int64_t number) {
  return {.name = name, .value = std::to_string(number)};
}

CallLogField log_word(std::string_view name, std::string_view word) {
  bool bare = true;
  for (const char c : word) bare = bare && bare_character(c);
  return {.name = name, .value = bare ? std::string(word) : quoted(word)};
}

std::string call_log_line(std::string_view event, std::initializer_list<CallLogField> fields) {
  std::string line =
      "node=" + std::to_string(session.door.node_number) + " event=" + log_word("", event).value;
  if (session.door.user_name[0] != '\0') {
    line += " caller=" + quoted(session.door.user_name);
  }
  for (const CallLogField& field : fields) {
    if (field.value.empty()) continue;
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  return line;
}

void call_log_set_line(std::string_view mode, std::string_view from) {
  session.call_log.mode = mode;
  session.call_log.from = from;
}

void call_log_start() {
  CallLogState& log = session.call_log;
  log.started = true;
  log.end_reason.clear();
  call_log("start", {log_word("mode", log.mode), log_word("from", log.from),
                     log_number("security", session.door.security),
                     log_number("minutes", session.door.minutes_left)});
}

void call_log(std::string_view event, std::initializer_list<CallLogField> fields,
              SysopLevel level) {
  if (!session.call_log.started) return;
  write_line(call_log_line(event, fields), level);
}

void call_log_end_reason(std::string_view reason) {
  if (session.call_log.end_reason.empty()) session.call_log.end_reason = reason;
}

void call_log_end() {
  CallLogState& log = session.call_log;
  if (!log.started) return;
  const int64_t used = static_cast<uint32_t>(tick_count() - session.door.start_tick);
  const int64_t minutes = (used + ticks_per_minute - 1) / ticks_per_minute;
  call_log("end", {log_word("reason", log.end_reason.empty() ? "failure" : log.end_reason),
                   log_number("minutes", minutes)});
  log.started = false;
  call_log_close();
}

void call_log_close() {
  CallLogState& log = session.call_log;
  if (log.file >= 0) syscalls().close(log.file);
  log.file = -1;
}
