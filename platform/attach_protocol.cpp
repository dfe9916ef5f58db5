#include "platform/attach_protocol.h"

#include <algorithm>

namespace {

constexpr std::string_view hello_magic = "WSCB";
constexpr std::size_t header_size = 3;
// Unchanged cells this close between two changed ones are sent along rather than starting a
// new run, which would cost a header of its own.
constexpr int run_gap = 2;

bool known_type(uint8_t type) {
  return type >= static_cast<uint8_t>(AttachType::hello) &&
         type <= static_cast<uint8_t>(AttachType::bye);
}

void put_u8(std::string& out, int value) { out.push_back(static_cast<char>(value & 0xFF)); }

void put_i32(std::string& out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) put_u8(out, static_cast<int>(bits >> shift));
}

void put_text(std::string& out, std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  put_u8(out, static_cast<int>(length));
  out.append(text.substr(0, length));
}

// Reads the fields of a payload in order; any read past its end fails the whole decode.
class Fields {
 public:
  explicit Fields(std::string_view payload) : rest_(payload) {}
  bool u8(uint8_t& value) {
    if (rest_.empty()) return false;
    value = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool i32(int32_t& value) {
    if (rest_.size() < 4) return false;
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
      bits = (bits << 8) | static_cast<uint8_t>(rest_[static_cast<std::size_t>(i)]);
    }
    value = static_cast<int32_t>(bits);
    rest_.remove_prefix(4);
    return true;
  }
  bool text(std::string& value) {
    uint8_t length = 0;
    if (!u8(length) || rest_.size() < length) return false;
    value = std::string(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return true;
  }
  bool bytes(std::size_t count, std::string_view& value) {
    if (rest_.size() < count) return false;
    value = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void append_run(std::string& out, const TextScreen& screen, int row, int from, int to) {
  std::string payload;
  put_u8(payload, row);
  put_u8(payload, from);
  put_u8(payload, to - from);
  for (int column = from; column < to; ++column) {
    const ScreenCell& cell = screen.cell(row, column);
    put_u8(payload, cell.character);
    put_u8(payload, cell.attribute);
  }
  out += attach_encode(AttachType::cells, payload);
}

}  // namespace

void AttachReader::feed(std::string_view bytes) {
  if (!broken_) pending_.append(bytes);
}

bool AttachReader::next(AttachMessage& message) {
  if (broken_ || pending_.size() < header_size) return false;
  const auto type = static_cast<uint8_t>(pending_[0]);
  const std::size_t length =
      static_cast<uint8_t>(pending_[1]) | (std::size_t{static_cast<uint8_t>(pending_[2])} << 8);
  if (!known_type(type) || length > attach_longest_payload) {
    broken_ = true;
    pending_.clear();
    return false;
  }
  if (pending_.size() < header_size + length) return false;
  message.type = static_cast<AttachType>(type);
  message.payload = pending_.substr(header_size, length);
  pending_.erase(0, header_size + length);
  return true;
}

std::string attach_encode(AttachType type, std::string_view payload) {
  const std::size_t length = std::min(payload.size(), attach_longest_payload);
  std::string out;
  out.reserve(header_size + length);
  put_u8(out, static_cast<int>(type));
  put_u8(out, static_cast<int>(length));
  put_u8(out, static_cast<int>(length >> 8));
  out.append(payload.substr(0, length));
  return out;
}

std::string attach_hello(AttachRequest request) {
  std::string payload(hello_magic);
  put_u8(payload, attach_protocol_version);
  put_u8(payload, static_cast<int>(request));
  return attach_encode(AttachType::hello, payload);
}

bool attach_read_hello(std::string_view payload, AttachRequest& request) {
  if (payload.size() != hello_magic.size() + 2 || payload.substr(0, 4) != hello_magic) {
    return false;
  }
  if (static_cast<uint8_t>(payload[4]) != attach_protocol_version) return false;
  const auto asked = static_cast<uint8_t>(payload[5]);
  if (asked != static_cast<uint8_t>(AttachRequest::attach) &&
      asked != static_cast<uint8_t>(AttachRequest::list)) {
    return false;
  }
  request = static_cast<AttachRequest>(asked);
  return true;
}

std::string attach_encode_facts(const NodeFacts& facts) {
  std::string payload;
  put_i32(payload, facts.node);
  put_i32(payload, facts.pid);
  put_i32(payload, facts.minutes_left);
  put_u8(payload, facts.viewers);
  put_text(payload, facts.caller);
  put_text(payload, facts.doing);
  return payload;
}

bool attach_decode_facts(std::string_view payload, NodeFacts& facts) {
  Fields fields(payload);
  NodeFacts read;
  if (!fields.i32(read.node) || !fields.i32(read.pid) || !fields.i32(read.minutes_left) ||
      !fields.u8(read.viewers) || !fields.text(read.caller) || !fields.text(read.doing) ||
      !fields.done()) {
    return false;
  }
  facts = read;
  return true;
}

std::string attach_screen_update(const TextScreen& screen, ViewerState& state) {
  std::string out;
  const uint64_t shown = state.shown;
  if (screen.generation() != shown) {
    for (int row = 0; row < TextScreen::rows; ++row) {
      int column = 0;
      while (column < TextScreen::columns) {
        if (!screen.changed_since(row, column, shown)) {
          ++column;
          continue;
        }
        const int from = column;
        int to = column + 1;
        for (int look = to; look < TextScreen::columns && look <= to + run_gap; ++look) {
          if (screen.changed_since(row, look, shown)) to = look + 1;
        }
        append_run(out, screen, row, from, to);
        column = to;
      }
    }
    state.shown = screen.generation();
  }
  if (screen.cursor_row() != state.cursor_row || screen.cursor_column() != state.cursor_column) {
    std::string payload;
    put_u8(payload, screen.cursor_row());
    put_u8(payload, screen.cursor_column());
    out += attach_encode(AttachType::cursor, payload);
    state.cursor_row = screen.cursor_row();
    state.cursor_column = screen.cursor_column();
  }
  return out;
}

bool attach_apply_screen(const AttachMessage& message, TextScreen& screen) {
  Fields fields(message.payload);
  uint8_t row = 0;
  uint8_t column = 0;
  if (!fields.u8(row) || !fields.u8(column) || row >= TextScreen::rows ||
      column >= TextScreen::columns) {
    return false;
  }
  if (message.type == AttachType::cursor) {
    if (!fields.done()) return false;
    screen.move_cursor(row, column);
    return true;
  }
  if (message.type != AttachType::cells) return false;
  uint8_t count = 0;
  std::string_view cells;
  if (!fields.u8(count) || column + count > TextScreen::columns ||
      !fields.bytes(std::size_t{count} * 2, cells) || !fields.done()) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i) * 2;
    screen.put_cell(
        row, column + i,
        ScreenCell{static_cast<unsigned char>(cells[at]), static_cast<uint8_t>(cells[at + 1])});
  }
  return true;
}

std::string attach_keys_messages(const std::deque<int>& keys) {
  std::string out;
  std::string payload;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A message never ends between an extended key's two bytes.
    if (payload.size() + 2 > attach_longest_payload) {
      out += attach_encode(AttachType::keys, payload);
      payload.clear();
    }
    put_u8(payload, keys[i]);
    if (keys[i] == 0 && i + 1 < keys.size()) put_u8(payload, keys[++i]);
  }
  if (!payload.empty()) out += attach_encode(AttachType::keys, payload);
  return out;
}

bool attach_decode_keys(std::string_view payload, std::string& keys) {
  // Every 0 starts an extended key and needs its scan code after it.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] != '\0') continue;
    if (i + 1 >= payload.size()) return false;
    ++i;
  }
  keys = std::string(payload);
  return true;
}
