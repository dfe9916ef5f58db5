// What arrives on a node's socket or at an attached terminal, from a peer that may be anything.
//
// Any bytes read whole and a byte at a time give the same messages and the same broken state;
// no message is longer than the longest payload; every screen message, facts, hello and keys
// payload is decoded or refused without reading past its end, and a screen it is applied to
// keeps its cursor on the screen. A screen update built from the resulting screen, applied to a
// blank copy, gives that screen exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attach_protocol.h"

namespace {

struct Read {
  std::vector<AttachMessage> messages;
  bool broken = false;
};

Read read_whole(std::string_view bytes) {
  Read read;
  AttachReader reader;
  reader.feed(bytes);
  AttachMessage message;
  while (reader.next(message)) read.messages.push_back(message);
  read.broken = reader.broken();
  return read;
}

Read read_bytewise(std::string_view bytes) {
  Read read;
  AttachReader reader;
  AttachMessage message;
  for (char byte : bytes) {
    reader.feed(std::string_view(&byte, 1));
    while (reader.next(message)) read.messages.push_back(message);
  }
  read.broken = reader.broken();
  return read;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Read whole = read_whole(bytes);
  const Read bytewise = read_bytewise(bytes);
  check(whole.broken == bytewise.broken);
  check(whole.messages.size() == bytewise.messages.size());

  TextScreen screen;
  for (std::size_t i = 0; i < whole.messages.size(); ++i) {
    const AttachMessage& message = whole.messages[i];
    check(message.type == bytewise.messages[i].type);
    check(message.payload == bytewise.messages[i].payload);
    check(message.payload.size() <= attach_longest_payload);
    attach_apply_screen(message, screen);
    check(screen.cursor_row() >= 0 && screen.cursor_row() < TextScreen::rows);
    check(screen.cursor_column() >= 0 && screen.cursor_column() < TextScreen::columns);
    NodeFacts facts;
    attach_decode_facts(message.payload, facts);
    AttachRequest request{};
    attach_read_hello(message.payload, request);
    std::string keys;
    if (attach_decode_keys(message.payload, keys)) check(keys == message.payload);
  }

  ViewerState state;
  TextScreen copy;
  const Read update = read_whole(attach_screen_update(screen, state));
  check(!update.broken);
  for (const AttachMessage& message : update.messages) check(attach_apply_screen(message, copy));
  for (int row = 0; row < TextScreen::rows; ++row) {
    for (int column = 0; column < TextScreen::columns; ++column) {
      check(copy.cell(row, column).character == screen.cell(row, column).character);
      check(copy.cell(row, column).attribute == screen.cell(row, column).attribute);
    }
  }
  check(copy.cursor_row() == screen.cursor_row() && copy.cursor_column() == screen.cursor_column());
  return 0;
}
