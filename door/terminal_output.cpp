#include "door/terminal_output.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "door/session.h"
#include "door/tick_timer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/serial.h"
#include "platform/wait.h"

namespace {

constexpr int status_row = 25;
constexpr int status_columns = 80;
// The status line keeps the colours startup gives the console, whatever the text above uses.
constexpr int status_foreground = 15;
constexpr int status_background = 1;

bool carrier_present() {
  return session.door.local == 0 && (session.door.port.modem_status & modem_status_carrier) != 0;
}

// Hands `bytes` to the port as room in the transmit ring allows. A slow line makes the door wait
// (through the installed wait, which keeps the port moving, its carrier bit current and the
// session's watchdogs running) until the ring has drained to half or the rest fits; nothing is
// dropped while the caller is there, and once carrier goes, or the line has taken nothing for
// too long, the rest is given up, as the line is dead.
void send_to_remote(std::string_view bytes) {
  bool first_look = true;
  while (!bytes.empty()) {
    if (!session.door.port.is_open || !carrier_present()) return;
    const std::size_t half_ring = std::max<std::size_t>(session.door.port.tx_size / 2, 1);
    const std::size_t wanted = std::min(bytes.size(), half_ring);
    std::size_t room = session.door.port.tx_free;
    // The ring's text goes on toward the line first, with no look at what the caller sent: only
    // a line that takes none of it makes the door wait.
    if (room < wanted) {
      serial_make_room(session.door.port, static_cast<int>(wanted));
      room = session.door.port.tx_free;
    }
    if (room >= wanted) {
      const std::size_t piece = std::min(room, bytes.size());
      if (serial_write(session.door.port, bytes.data(), static_cast<int>(piece)) >= 0) {
        bytes.remove_prefix(piece);
        continue;
      }
    }
    if (session.output.output_wait == nullptr || !session.output.output_wait(first_look)) return;
    first_look = false;
  }
}

// Local standard output and the remote copy: what the colour and clear routines send.
void send_both(std::string_view bytes) {
  console_write(bytes);
  send_to_remote(bytes);
}

// The direct write at row 25 in the status colours; the colours of the text output stay as they
// were.
void draw_status_row(std::string_view text, int background) {
  TextScreen& screen = console_screen();
  const uint8_t attribute = screen.attribute();
  console_set_colors(status_foreground, background);
  console_move_cursor(status_row, 1);
  console_direct_write(text);
  screen.set_attribute(attribute);
}

void draw_status_line() {
  draw_status_row(
      std::string_view(session.door.status_text, strnlen(session.door.status_text, status_columns)),
      status_background);
}

// The cursor reached the status line's row: blank it, scroll everything up one line and put the
// status line back under the text, the cursor at the start of the row above it. The line just
// composed fills its 80 columns.
void make_room_above_status_line() {
  status_line_compose();
  console_scroll_under_status_line(std::string_view(session.door.status_text, status_columns),
                                   status_foreground, status_background, 0);
}

// Builds a line of fixed fields in place, with no allocation: it is composed for every line that
// scrolls the screen. The line starts as blanks, so a short field needs no padding.
class FieldWriter {
 public:
  explicit FieldWriter(char* out) : out_(out) { std::memset(out_, ' ', status_columns); }
  void text(std::string_view text) {
    std::memcpy(out_, text.data(), text.size());
    out_ += text.size();
  }
  // `value` cut to `width`; the fields are short, so they are copied here rather than by calls.
  void field(const char* value, std::size_t width) {
    for (std::size_t at = 0; at < width && value[at] != '\0'; ++at) out_[at] = value[at];
    out_ += width;
  }
  void blanks(std::size_t count) { out_ += count; }
  void character(char c) { *out_++ = c; }
  char* end() const { return out_; }

 private:
  char* out_;
};

void discard_local_keys() {
  while (console_key_waiting()) console_read_key();
}

// The local copy of what door_print shows, the status line first moved out of the cursor's way.
void print_local(std::string_view bytes) {
  if (console_cursor_row() == status_row) make_room_above_status_line();
  if (session.door.help_shown == 0) console_write(bytes);
}

}  // namespace

void set_output_wait(OutputWait wait) { session.output.output_wait = wait; }

OutputWait installed_output_wait() { return session.output.output_wait; }

int door_print(const char* text) {
  const std::string_view bytes = text == nullptr ? std::string_view() : std::string_view(text);
  print_local(bytes);
  send_to_remote(bytes);
  return 0;
}

int door_print_lines(std::string_view lines) {
  if (lines.empty()) return 0;
  if (session.door.help_shown != 0) {
    // Nothing goes on the local screen but the status line's room, which takes the cursor off
    // the status line's row once and for all.
    print_local({});
  } else {
    // The local screen takes each line's text and its line end on their own, the status line
    // moving out of the way before each where it would; its fields do not change meanwhile.
    status_line_compose();
    console_write_lines_under_status_line(
        lines, std::string_view(session.door.status_text, status_columns), status_foreground,
        status_background, 0);
  }
  send_to_remote(lines);
  return 0;
}

int door_color(int colour) {
  if (session.door.ansi == 0) return 37;
  static constexpr const char* sequences[16] = {
      "0;37;40m", "34m",   "32m",   "36m",   "31m",   "35m",   "33m",   "37m",
      nullptr,    "1;34m", "1;32m", "1;36m", "1;31m", "1;35m", "1;33m", "1;37m"};
  if (colour == 99) return session.output.current_fg;
  if (colour < 0 || colour > 15 || sequences[colour] == nullptr) return session.output.current_fg;
  session.output.current_fg = static_cast<int16_t>(colour);
  send_both(std::string("\x1b[") + sequences[colour]);
  return session.output.current_fg;
}

int door_background(int colour) {
  if (session.door.ansi == 0) return 0;
  static constexpr const char* sequences[8] = {"40m", "44m", "42m", "46m",
                                               "41m", "45m", "43m", "47m"};
  if (colour == 99) return session.output.current_bg;
  if (colour < 0 || colour > 7) return session.output.current_bg;
  session.output.current_bg = static_cast<int16_t>(colour);
  send_both(std::string("\x1b[") + sequences[colour]);
  return session.output.current_bg;
}

int door_cls(int background) {
  std::string remote;
  if (session.door.ansi != 0) {
    door_background(background);
    remote = "\x1b[2J";
  } else {
    remote = "\f";
  }
  send_to_remote(remote);
  // The sysop's screen understands the ANSI clear whatever the caller's terminal takes.
  if (session.door.help_shown == 0) console_write("\x1b[2J");
  status_line_refresh();
  return 0;
}

int door_detect_ansi() {
  if (session.door.local != 0) {
    discard_local_keys();
    console_write("\x1b[6n");
    tick_delay(2);
    if (!console_key_waiting()) return 0;
    discard_local_keys();
    return 1;
  }
  serial_poll(session.door.port);
  if (!carrier_present()) return 0;
  while (session.door.port.tx_size != session.door.port.tx_free) {
    serial_flush_output(session.door.port);
    serial_flush_input(session.door.port);
  }
  serial_write(session.door.port, "\x1b[6n", 4);
  tick_delay(9);
  serial_poll(session.door.port);
  if (session.door.port.rx_size - session.door.port.rx_free > 0) {
    serial_flush_input(session.door.port);
    return 1;
  }
  return 0;
}

void status_line_compose() {
  // Each field is cut to its width, so a long name or speed never pushes the line past 80.
  FieldWriter line(session.door.status_text);
  line.text(" ");
  line.field(session.door.user_name, 30);
  line.text(" ");
  line.field(session.door.speed_text, 10);
  line.text("   TL: ");
  line.field(session.door.time_text, 4);
  if (session.door.local != 0 && session.door.online != 0) {
    line.blanks(19 + 8);
  } else {
    line.field(" <ALT><H>elp", 19);
    for (const StatusMark mark : {mark_t, mark_z, mark_p, mark_k}) {
      line.character(session.door.status_marks[mark]);
      line.character(' ');
    }
  }
  *line.end() = '\0';
}

void status_line_refresh() {
  const std::string minutes = std::to_string(session.door.minutes_left);
  std::memset(session.door.time_text, 0, sizeof session.door.time_text);
  std::memcpy(session.door.time_text, minutes.data(),
              std::min(minutes.size(), sizeof session.door.time_text - 1));
  status_line_compose();
  console_write("\x1b[s");
  draw_status_line();
  console_write("\x1b[u");
}

void status_line_note(std::string_view text) {
  std::string line(text.substr(0, status_columns));
  line.resize(status_columns, ' ');
  console_write("\x1b[s");
  draw_status_row(line, status_background);
  console_write("\x1b[u");
}

int trim_line(char* text) {
  std::size_t length = std::strlen(text);
  std::size_t lead = 0;
  while (lead < length && text[lead] == ' ') ++lead;
  if (lead > 0) {
    std::memmove(text, text + lead, length - lead + 1);
    length -= lead;
  }
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  if (char* lf = std::strchr(text, '\n')) *lf = '\0';
  if (char* cr = std::strchr(text, '\r')) *cr = '\0';
  return static_cast<int>(std::strlen(text));
}

int squeeze_blanks(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in != ' ' && *in != '\r' && *in != '\n') *out++ = *in;
  }
  *out = '\0';
  return static_cast<int>(out - text);
}
