#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/syscalls.h"
#include "platform/terminal_view.h"
#include "platform/wait.h"

namespace {

// The sysop's terminal is drawn at most 50 times a second. A caller who takes screens as fast as
// the door sends them would otherwise have the door redraw the terminal for every one: a sysop
// cannot read faster, and what changed last is drawn within a frame.
constexpr int64_t frame_us = 20'000;

// Keys typed by a test at a time on the monotonic clock.
struct ScriptedKeys {
  int64_t at_us;
  std::string keys;
};

struct Console {
  TextScreen screen;
  std::deque<int> keys;
  std::deque<ScriptedKeys> scripted;
};

Console& console() {
  static Console instance;
  return instance;
}

void queue_keys(std::string_view keys) {
  for (char key : keys) console().keys.push_back(static_cast<unsigned char>(key));
}

// The keyboard as the wait sees it: the real terminal's bytes while one is attached, and keys a
// test scripted for later, which arrive when their time comes. Keys already in the queue do not
// count as news, or a wait that does not read keys (a pause) would return at once and spin.
// Before each wait the terminal view draws what changed, once a frame has passed since it last
// drew; a change that has to wait for its frame makes the wait wake when the frame comes.
class KeyboardSource : public WaitSource {
 public:
  // `fd` is the terminal's input descriptor.
  void attach(int fd, bool utf8) {
    decoder_ = KeyDecoder(utf8);
    decoder_.set_eighth_bit_alt(eighth_bit_alt_);
    fd_ = fd;
  }
  void set_eighth_bit_alt(bool on) {
    eighth_bit_alt_ = on;
    decoder_.set_eighth_bit_alt(on);
  }
  void detach() {
    fd_ = -1;
    typed_ = false;
    drawn_at_us_ = -1;
    frame_waiting_ = false;
  }

  int wait_fd() const override { return fd_; }

  void before_sleep() override {
    if (!terminal_view_active()) return;
    const int64_t now = clock_source().monotonic_us();
    if (drawn_at_us_ >= 0 && now - drawn_at_us_ < frame_us) {
      frame_waiting_ = true;
      return;
    }
    terminal_view_draw(console().screen);
    drawn_at_us_ = now;
    frame_waiting_ = false;
  }

  bool input_pending() override {
    bool arrived = false;
    auto& scripted = console().scripted;
    const int64_t now = clock_source().monotonic_us();
    while (!scripted.empty() && scripted.front().at_us <= now) {
      queue_keys(scripted.front().keys);
      scripted.pop_front();
      arrived = true;
    }
    // A lone ESC becomes a key once nothing followed it in time.
    if (decoder_.expire(now, console().keys)) arrived = true;
    // Keys the terminal sent are news once, for the wait that read them.
    if (typed_) arrived = true;
    typed_ = false;
    return arrived;
  }

  void on_ready(short revents) override {
    if (fd_ < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    // Reads only what poll reports as there, so the descriptor can stay blocking (it is shared
    // with whoever started the door).
    for (int reads = 0; reads < 16; ++reads) {
      pollfd ready{fd_, POLLIN, 0};
      if (syscalls().poll(&ready, 1, 0) <= 0) return;
      if ((ready.revents & POLLIN) == 0) {
        terminal_gone();
        return;
      }
      char bytes[256];
      const ssize_t got = syscalls().read(fd_, bytes, sizeof bytes);
      if (got > 0) {
        const std::size_t before = console().keys.size();
        decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(got)),
                      clock_source().monotonic_us(), console().keys);
        if (console().keys.size() > before) typed_ = true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        terminal_gone();
        return;
      }
    }
  }

  int64_t next_event_us() const override {
    const auto& scripted = console().scripted;
    int64_t earliest = -1;
    for (const int64_t at :
         {scripted.empty() ? int64_t{-1} : scripted.front().at_us, decoder_.deadline_us(),
          frame_waiting_ ? drawn_at_us_ + frame_us : int64_t{-1}}) {
      if (at >= 0 && (earliest < 0 || at < earliest)) earliest = at;
    }
    return earliest;
  }

 private:
  // The sysop's terminal hung up: the door goes on without local keys instead of polling a
  // descriptor that is ready for ever.
  void terminal_gone() { fd_ = -1; }

  KeyDecoder decoder_;
  bool eighth_bit_alt_ = false;
  int fd_ = -1;
  bool typed_ = false;
  // When the terminal was last drawn (-1: not since it was attached), and a change waits for
  // the next frame.
  int64_t drawn_at_us_ = -1;
  bool frame_waiting_ = false;
};

KeyboardSource keyboard_source;
bool keyboard_registered = false;

void register_keyboard() {
  if (keyboard_registered) return;
  wait_source_add(&keyboard_source);
  keyboard_registered = true;
}

void unregister_keyboard() {
  if (!keyboard_registered) return;
  wait_source_remove(&keyboard_source);
  keyboard_registered = false;
}

}  // namespace

void console_write(std::string_view bytes) {
  std::string replies;
  console().screen.write(bytes, replies);
  queue_keys(replies);
}

void console_direct_write(std::string_view text) { console().screen.direct_write(text); }

namespace {

uint8_t pc_attribute(int foreground, int background) {
  return static_cast<uint8_t>(((background & 0x07) << 4) | (foreground & 0x0F));
}

}  // namespace

void console_scroll_under_status_line(std::string_view text, int foreground, int background,
                                      int blank_background) {
  console().screen.scroll_under_bottom_row(text, pc_attribute(foreground, background),
                                           pc_attribute(foreground, blank_background));
}

void console_write_lines_under_status_line(std::string_view lines, std::string_view text,
                                           int foreground, int background, int blank_background) {
  std::string replies;
  console().screen.write_lines_under_bottom_row(lines, text, pc_attribute(foreground, background),
                                                pc_attribute(foreground, blank_background),
                                                replies);
  queue_keys(replies);
}

void console_set_colors(int foreground, int background) {
  console().screen.set_attribute(pc_attribute(foreground, background));
}

void console_set_wrap_in_row(bool on) { console().screen.set_wrap_in_row(on); }

void console_move_cursor(int row, int column) { console().screen.move_cursor(row - 1, column - 1); }

int console_cursor_row() { return console().screen.cursor_row() + 1; }

int console_cursor_column() { return console().screen.cursor_column() + 1; }

bool console_key_waiting() { return !console().keys.empty(); }

int console_read_key() {
  auto& keys = console().keys;
  if (keys.empty()) return -1;
  const int key = keys.front();
  keys.pop_front();
  return key;
}

void console_type(std::string_view keys) { queue_keys(keys); }

void console_put_back(std::string_view keys) {
  auto& queue = console().keys;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    queue.push_front(static_cast<unsigned char>(*key));
  }
}

void console_type_at(int64_t at_us, std::string_view keys) {
  auto& scripted = console().scripted;
  const auto later =
      std::upper_bound(scripted.begin(), scripted.end(), at_us,
                       [](int64_t time, const ScriptedKeys& entry) { return time < entry.at_us; });
  scripted.insert(later, ScriptedKeys{at_us, std::string(keys)});
  register_keyboard();
}

void console_set_eighth_bit_alt(bool on) { keyboard_source.set_eighth_bit_alt(on); }

TextScreen& console_screen() { return console().screen; }

bool console_attach_terminal(std::FILE* output, std::FILE* input) {
  if (terminal_view_active()) return true;
  if (syscalls().isatty(fileno(input)) == 0 || syscalls().isatty(fileno(output)) == 0) return false;
  if (!terminal_view_start(output, input)) return false;
  keyboard_source.attach(fileno(input), terminal_view_utf8());
  register_keyboard();
  terminal_view_draw(console().screen);
  return true;
}

void console_detach() {
  keyboard_source.detach();
  unregister_keyboard();
  terminal_view_stop();
}

void console_present() { terminal_view_draw(console().screen); }

void console_reset() {
  console_detach();
  console_set_eighth_bit_alt(false);
  console().screen.reset();
  console().keys.clear();
  console().scripted.clear();
}
