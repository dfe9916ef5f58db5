// What a running node and a program talking to it (the sysop's attach, the list of nodes) say
// over the node's socket. A message is a type byte, a 16-bit payload length (low byte first) and
// the payload. The program speaks first with a hello; the node answers with its facts, and an
// attached viewer then gets the screen's changed cells and the cursor while it sends keys.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

enum class AttachType : uint8_t {
  hello = 1,    // program -> node: magic, version, request
  welcome = 2,  // node -> program: the node's facts; the screen follows (attach)
  facts = 3,    // node -> program: the node's facts, then the node hangs up (list)
  refused = 4,  // node -> program: why the node will not serve it, then it hangs up
  cells = 5,    // node -> viewer: row, column, count, then count (character, attribute) pairs
  cursor = 6,   // node -> viewer: row, column
  keys = 7,     // viewer -> node: keys in the PC's form (extended keys as 0 and the scan code)
  bye = 8,      // node -> viewer: the node is ending, and why
};

enum class AttachRequest : uint8_t {
  attach = 1,  // see the console and type on it
  list = 2,    // the node's facts only
};

constexpr uint8_t attach_protocol_version = 1;
// No message of either side is longer; a longer one means the peer is not one of ours.
constexpr std::size_t attach_longest_payload = 1024;

struct AttachMessage {
  AttachType type{};
  std::string payload;
};

// Collects messages from bytes that arrive in reads of any size.
class AttachReader {
 public:
  void feed(std::string_view bytes);
  // The next whole message; false when none is complete yet or the stream is broken.
  bool next(AttachMessage& message);
  // The peer sent something that is no message of ours (unknown type, overlong payload).
  bool broken() const { return broken_; }

 private:
  std::string pending_;
  bool broken_ = false;
};

std::string attach_encode(AttachType type, std::string_view payload);

std::string attach_hello(AttachRequest request);
// The request of a hello; false when the hello is not ours or of another version.
bool attach_read_hello(std::string_view payload, AttachRequest& request);

// What the list of nodes shows of one node.
struct NodeFacts {
  int32_t node = 0;  // node number; 0 = none (the socket is named by process id)
  int32_t pid = 0;
  int32_t minutes_left = 0;
  uint8_t viewers = 0;  // sysops attached
  std::string caller;   // empty before anyone logged in
  std::string doing;    // what the caller is doing, in words
};

std::string attach_encode_facts(const NodeFacts& facts);
bool attach_decode_facts(std::string_view payload, NodeFacts& facts);

// A viewer's copy of the screen: what it has been sent.
struct ViewerState {
  uint64_t shown = 0;  // the screen's change number sent up to; 0 = nothing sent yet
  int cursor_row = -1;
  int cursor_column = -1;
};

// The messages that bring a viewer from `state` to the screen as it is now (nothing when it is
// up to date), and `state` moved on. Changed cells go in runs along each row.
std::string attach_screen_update(const TextScreen& screen, ViewerState& state);
// Applies a cells or cursor message to a viewer's copy of the screen; false when it is malformed.
bool attach_apply_screen(const AttachMessage& message, TextScreen& screen);

// Keys as keys messages (as many as they need); an extended key's two bytes stay in one.
std::string attach_keys_messages(const std::deque<int>& keys);
// The keys of a payload; false (and nothing taken) when it ends in half an extended key.
bool attach_decode_keys(std::string_view payload, std::string& keys);
