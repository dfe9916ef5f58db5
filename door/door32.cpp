#include "door/door32.h"

#include <cstdint>
#include <optional>

#include "door/door_session.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/file.h"

namespace {

constexpr std::size_t longest_line = 200;  // the rest of a longer line is read and dropped
constexpr std::size_t longest_name = 31;   // as the DORINFO names are cut
constexpr std::size_t longest_bbs_name = 78;

// One line without its line end, or nothing at the end of the file.
std::optional<std::string> next_line(File& file) {
  std::string line;
  std::string piece;
  bool any = false;
  while (file.read_line(piece, 256)) {
    any = true;
    if (line.size() < longest_line) line.append(piece, 0, longest_line - line.size());
    if (!piece.empty() && piece.back() == '\n') break;
  }
  if (!any) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A whole line of decimal digits (blanks around it allowed) within the 32-bit range.
std::optional<int32_t> whole_number(std::string_view line) {
  const std::string digits = trimmed(line);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string name_field(std::string_view line) {
  std::string name = trimmed(line);
  if (name.size() > longest_name) name = trimmed(name.substr(0, longest_name));
  return upper_case(name);
}

}  // namespace

bool is_door32_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return upper_case(name) == "DOOR32.SYS";
}

Door32Result door32_read(const std::string& path, Door32File& out, std::string& problem) {
  File file;
  if (!file.open(path, OpenMode::read) && !file.open(upper_case(path), OpenMode::read)) {
    return Door32Result::not_opened;
  }
  struct Line {
    const char* what;
    int32_t lowest, highest;  // the range a number line must be in; text lines have none
    bool number;
  };
  static constexpr Line lines[] = {
      {"comm type", 0, 2, true},
      {"comm or socket handle", 0, INT32_MAX, true},
      {"speed", 0, INT32_MAX, true},
      {"BBS name", 0, 0, false},
      {"user record", 0, INT32_MAX, true},
      {"real name", 0, 0, false},
      {"handle", 0, 0, false},
      {"security level", 0, INT32_MAX, true},
      {"minutes left", 0, INT32_MAX, true},
      {"emulation", 0, 4, true},
      {"node number", 0, INT32_MAX, true},
  };
  std::string text[std::size(lines)];
  int32_t numbers[std::size(lines)] = {};
  for (std::size_t at = 0; at < std::size(lines); ++at) {
    const std::string number = std::to_string(at + 1);
    std::optional<std::string> line = next_line(file);
    if (!line) {
      problem = "the file ends before line " + number + " (" + lines[at].what + ")";
      return Door32Result::malformed;
    }
    text[at] = *line;
    if (!lines[at].number) continue;
    const std::optional<int32_t> value = whole_number(*line);
    if (!value || *value < lines[at].lowest || *value > lines[at].highest) {
      problem = "line " + number + " (" + lines[at].what + ") is \"" + trimmed(*line) + "\"";
      if (lines[at].highest != INT32_MAX) {
        problem += ", not a number from " + std::to_string(lines[at].lowest) + " to " +
                   std::to_string(lines[at].highest);
      } else {
        problem += ", not a number";
      }
      return Door32Result::malformed;
    }
    numbers[at] = *value;
  }
  Door32File file32;
  file32.comm = static_cast<Door32Comm>(numbers[0]);
  file32.handle = numbers[1];
  file32.baud = numbers[2];
  file32.bbs_name = trimmed(text[3]).substr(0, longest_bbs_name);
  file32.real_name = name_field(text[5]);
  file32.alias = name_field(text[6]);
  file32.security = numbers[7];
  file32.minutes = numbers[8];
  file32.emulation = numbers[9];
  file32.node = numbers[10];
  if (file32.real_name.empty() && file32.alias.empty()) {
    problem = "lines 6 and 7 (real name and handle) are both empty";
    return Door32Result::malformed;
  }
  out = file32;
  return Door32Result::read;
}

void door32_apply(const Door32File& file) {
  set_text(door.bbs_name, file.bbs_name);
  set_text(door.user_name, file.alias.empty() ? file.real_name : file.alias);
  door.security = file.security;
  door.minutes_left = file.minutes;
  const int64_t ticks = int64_t{file.minutes} * ticks_per_minute;
  door.limit_ticks = static_cast<int32_t>(ticks > INT32_MAX ? INT32_MAX : ticks);
  door.ansi = file.emulation >= 1 ? 1 : 0;
  door.baud = file.baud;
  door.com_port = 0;  // the caller comes on the inherited descriptor, not on a COM port
}
