#include "platform/sysop_messages.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/terminal_view.h"

namespace {

// How many lines are kept for the repeat: the last ones say why the door stopped.
constexpr std::size_t kept_limit = 40;

struct Sink {
  std::deque<std::string> kept;
  bool system_log = false;
  std::vector<std::string>* collected = nullptr;
  SystemLogWriter log_writer = nullptr;
};

Sink& sink() {
  static Sink instance;
  return instance;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = syscalls().write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void to_standard_error(const std::string& line) {
  write_all(STDERR_FILENO, "wallscrib: " + line + "\n");
}

}  // namespace

void system_log_line(SysopLevel level, const std::string& line) {
  if (sink().log_writer != nullptr) {
    sink().log_writer(level, line);
    return;
  }
  static bool opened = false;
  if (!opened) {
    openlog("wallscrib", LOG_PID, LOG_USER);
    opened = true;
  }
  int priority = LOG_NOTICE;
  if (level == SysopLevel::failure) priority = LOG_ERR;
  if (level == SysopLevel::event) priority = LOG_INFO;
  syslog(priority, "%s", line.c_str());
}

namespace {

// Standard error is the terminal the view draws on: a line written there now would land in the
// middle of the drawn screen and be wiped with it.
bool standard_error_is_drawn() {
  if (!terminal_view_active()) return false;
  struct stat error_file {};
  struct stat drawn_file {};
  if (syscalls().fstat(STDERR_FILENO, &error_file) != 0 ||
      syscalls().fstat(STDOUT_FILENO, &drawn_file) != 0) {
    return false;
  }
  return error_file.st_dev == drawn_file.st_dev && error_file.st_ino == drawn_file.st_ino &&
         error_file.st_rdev == drawn_file.st_rdev;
}

}  // namespace

std::vector<std::string> sysop_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
      lines.emplace_back(line);
    }
    start = end + 1;
  }
  return lines;
}

void sysop_note(std::string_view text, SysopLevel level) {
  Sink& s = sink();
  for (const std::string& line : sysop_lines(text)) {
    if (s.collected != nullptr) {
      s.collected->push_back(line);
    } else if (s.system_log) {
      system_log_line(level, line);
    } else if (standard_error_is_drawn()) {
      s.kept.push_back(line);
      if (s.kept.size() > kept_limit) s.kept.pop_front();
    } else {
      to_standard_error(line);
    }
  }
}

void sysop_message(std::string_view text, SysopLevel level) {
  console_write(text);
  sysop_note(text, level);
}

void sysop_fail(std::string_view text, int pause) {
  sysop_message(text, SysopLevel::failure);
  if (pause > 0 && sink().collected == nullptr) pause_seconds(pause);
  program_exit(1);
}

void sysop_messages_to_system_log(bool on) { sink().system_log = on; }

void sysop_messages_collect(std::vector<std::string>* into) { sink().collected = into; }

void sysop_messages_repeat() {
  Sink& s = sink();
  while (!s.kept.empty()) {
    to_standard_error(s.kept.front());
    s.kept.pop_front();
  }
}

void set_system_log_writer(SystemLogWriter writer) { sink().log_writer = writer; }

void sysop_messages_reset() {
  sink().kept.clear();
  sink().system_log = false;
  sink().collected = nullptr;
}
