#include "platform/console.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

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

// The keyboard as the wait sees it: keys a test scripted for later arrive when their time comes.
class KeyboardSource : public WaitSource {
 public:
  bool input_pending() override {
    bool arrived = false;
    auto& scripted = console().scripted;
    const int64_t now = clock_source().monotonic_us();
    while (!scripted.empty() && scripted.front().at_us <= now) {
      queue_keys(scripted.front().keys);
      scripted.pop_front();
      arrived = true;
    }
    return arrived;
  }
  int64_t next_event_us() const override {
    const auto& scripted = console().scripted;
    return scripted.empty() ? -1 : scripted.front().at_us;
  }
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

void console_set_colors(int foreground, int background) {
  console().screen.set_attribute(
      static_cast<uint8_t>(((background & 0x07) << 4) | (foreground & 0x0F)));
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

void console_type_at(int64_t at_us, std::string_view keys) {
  auto& scripted = console().scripted;
  const auto later =
      std::upper_bound(scripted.begin(), scripted.end(), at_us,
                       [](int64_t time, const ScriptedKeys& entry) { return time < entry.at_us; });
  scripted.insert(later, ScriptedKeys{at_us, std::string(keys)});
  register_keyboard();
}

TextScreen& console_screen() { return console().screen; }

bool console_attach_terminal() { return false; }

void console_detach() { unregister_keyboard(); }

void console_present() {}

void console_reset() {
  console_detach();
  console().screen.reset();
  console().keys.clear();
  console().scripted.clear();
}
