#include "door/door32.h"

#include <cstdint>
#include <optional>

#include "door/session.h"
#include "door/session_watch.h"
#include "door/text_util.h"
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

// A whole line holding one decimal number with an optional minus sign (blanks around it
// allowed); nothing when the line holds anything else. Up to 18 digits are read, so that a
// number beyond 32 bits is still told from no number at all.
std::optional<int64_t> whole_number(std::string_view line) {
  const std::string text = trimmed(line);
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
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

Door32Result door32_read(const std::string& path, Door32File& out, std::string& problem,
                         Door32Handle handle) {
  File file;
  if (!file.open(path, OpenMode::read) && !file.open(upper_case(path), OpenMode::read)) {
    return Door32Result::not_opened;
  }
  struct Line {
    const char* what;
    int32_t lowest, highest;  // the range a number line must be in; text lines have none
    bool number;
  };
  // The handle -1 stands for none: a BBS that hands the caller over another way writes it.
  static constexpr Line lines[] = {
      {"comm type", 0, 2, true},
      {"comm or socket handle", -1, INT32_MAX, true},
      {"speed", 0, INT32_MAX, true},
      {"BBS name", 0, 0, false},
      {"user record", 0, INT32_MAX, true},
      {"real name", 0, 0, false},
      {"handle", 0, 0, false},
      {"security level", 0, INT32_MAX, true},
      {"minutes left", INT32_MIN, INT32_MAX, true},
      {"emulation", 0, 4, true},
      {"node number", 0, INT32_MAX, true},
  };
  constexpr std::size_t handle_line = 1;
  std::string text[std::size(lines)];
  int32_t numbers[std::size(lines)] = {};
  numbers[handle_line] = -1;
  for (std::size_t at = 0; at < std::size(lines); ++at) {
    const Line& line = lines[at];
    const std::string number = std::to_string(at + 1);
    std::optional<std::string> read = next_line(file);
    if (!read) {
      problem = "the file ends before line " + number + " (" + line.what + ")";
      return Door32Result::malformed;
    }
    text[at] = *read;
    if (!line.number || (at == handle_line && handle == Door32Handle::unused)) continue;
    const std::optional<int64_t> value = whole_number(*read);
    const bool bounded = line.highest != INT32_MAX;
    std::string wrong;
    if (!value) {
      wrong = bounded ? "not a number from " + std::to_string(line.lowest) + " to " +
                            std::to_string(line.highest)
                      : "not a number";
    } else if (*value < INT32_MIN || *value > INT32_MAX) {
      wrong = "a number beyond 32 bits";
    } else if (bounded && (*value < line.lowest || *value > line.highest)) {
      wrong =
          "a number outside " + std::to_string(line.lowest) + " to " + std::to_string(line.highest);
    } else if (*value < line.lowest) {
      wrong = line.lowest == 0 ? "a negative number" : "a negative number other than -1 (none)";
    }
    if (!wrong.empty()) {
      problem = "line " + number + " (" + line.what + ") is \"" + trimmed(*read) + "\", " + wrong;
      return Door32Result::malformed;
    }
    numbers[at] = static_cast<int32_t>(*value);
  }
  if (handle == Door32Handle::used && numbers[0] != 0 && numbers[handle_line] == -1) {
    const char* where = numbers[0] == 1 ? "a serial line" : "a telnet socket";
    problem = std::string(
                  "line 2 (comm or socket handle) is \"-1\", no handle, but line 1 says "
                  "the caller is on ") +
              where + ": a BBS that writes -1 starts the door with /stdio or /connect:PORT";
    return Door32Result::malformed;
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
  set_text(session.door.bbs_name, file.bbs_name);
  set_text(session.door.user_name, file.alias.empty() ? file.real_name : file.alias);
  session.door.security = file.security;
  session.door.minutes_left = file.minutes;
  session.door.limit_ticks = allowance_ticks(file.minutes);
  session.door.ansi = file.emulation >= 1 ? 1 : 0;
  session.door.baud = file.baud;
  session.door.com_port = 0;  // the caller comes on the inherited descriptor, not on a COM port
}
