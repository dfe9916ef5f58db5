#include "platform/telnet.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using namespace telnet;

// A subnegotiation longer than this is read to its end, but only its start is kept.
constexpr std::size_t longest_subnegotiation = 64;

// The options the door takes on at its end, and those it lets the caller take on.
bool door_agrees(unsigned char option) {
  return option == echo || option == suppress_go_ahead || option == binary;
}
bool caller_may(unsigned char option) {
  return option == suppress_go_ahead || option == binary || option == naws;
}

void send(std::string& out, unsigned char verb, unsigned char option) {
  out += static_cast<char>(iac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

const TelnetLayer* live_layer = nullptr;

}  // namespace

std::string TelnetParser::open() {
  std::string out;
  for (const unsigned char option : {echo, suppress_go_ahead, binary}) {
    door_[option] = Side::want_yes;
    send(out, will, option);
  }
  for (const unsigned char option : {suppress_go_ahead, binary, naws}) {
    caller_[option] = Side::want_yes;
    send(out, do_, option);
  }
  return out;
}

bool TelnetParser::door_side_on(unsigned char option) const { return door_[option] == Side::yes; }
bool TelnetParser::caller_side_on(unsigned char option) const {
  return caller_[option] == Side::yes;
}

// One negotiation of the caller's. An answer goes out only when the option's state changes, so a
// caller that repeats itself, or answers the door's answer, never starts a loop.
void TelnetParser::negotiate(unsigned char verb, unsigned char option, std::string& replies) {
  const bool about_caller = verb == will || verb == wont;
  const bool wants_on = verb == will || verb == do_;
  Side& side = about_caller ? caller_[option] : door_[option];
  const bool agreeable = about_caller ? caller_may(option) : door_agrees(option);
  const unsigned char yes_verb = about_caller ? do_ : will;
  const unsigned char no_verb = about_caller ? dont : wont;
  switch (side) {
    case Side::no:
      if (!wants_on) break;
      if (agreeable) {
        side = Side::yes;
        send(replies, yes_verb, option);
      } else {
        send(replies, no_verb, option);
      }
      break;
    case Side::yes:
      if (wants_on) break;
      side = Side::no;
      send(replies, no_verb, option);
      break;
    case Side::want_yes:
      side = wants_on ? Side::yes : Side::no;
      break;
  }
}

void TelnetParser::end_subnegotiation() {
  if (sub_.size() >= 5 && static_cast<unsigned char>(sub_[0]) == naws) {
    const auto byte = [this](std::size_t at) { return static_cast<unsigned char>(sub_[at]); };
    window_.columns = static_cast<uint16_t>(byte(1) << 8 | byte(2));
    window_.rows = static_cast<uint16_t>(byte(3) << 8 | byte(4));
  }
  sub_.clear();
}

std::size_t TelnetParser::take(const unsigned char* in, std::size_t length, unsigned char* data,
                               std::string& replies) {
  std::size_t count = 0;
  const auto keep = [&](unsigned char byte) {
    if (after_cr_ && (byte == '\0' || byte == '\n')) {
      after_cr_ = false;
      return;
    }
    after_cr_ = byte == '\r';
    data[count++] = byte;
  };
  // The byte after an IAC.
  const auto command = [&](unsigned char byte) {
    if (byte == iac) {
      keep(byte);
      state_ = State::data;
    } else if (byte >= will && byte <= dont) {
      verb_ = byte;
      state_ = State::verb;
    } else if (byte == sb) {
      sub_.clear();
      state_ = State::sub;
    } else {
      state_ = State::data;  // a two-byte command (NOP, AYT, GA...) or a stray IAC
    }
  };
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = in[i];
    switch (state_) {
      case State::data:
        if (byte == iac) {
          state_ = State::iac;
        } else {
          keep(byte);
        }
        break;
      case State::iac:
        command(byte);
        break;
      case State::verb:
        negotiate(verb_, byte, replies);
        state_ = State::data;
        break;
      case State::sub:
        if (byte == iac) {
          state_ = State::sub_iac;
        } else if (sub_.size() < longest_subnegotiation) {
          sub_ += static_cast<char>(byte);
        }
        break;
      case State::sub_iac:
        if (byte == iac) {
          if (sub_.size() < longest_subnegotiation) sub_ += static_cast<char>(byte);
          state_ = State::sub;
        } else if (byte == se) {
          end_subnegotiation();
          state_ = State::data;
        } else {
          // A subnegotiation cut short by another command: it is dropped, the command counts.
          sub_.clear();
          command(byte);
        }
        break;
    }
  }
  return count;
}

TelnetLayer::TelnetLayer(std::unique_ptr<Transport> inner) : TransportLayer(std::move(inner)) {
  replies_ = parser_.open();
  live_layer = this;
}

TelnetLayer::~TelnetLayer() {
  if (live_layer == this) live_layer = nullptr;
}

ssize_t TelnetLayer::read_some(unsigned char* data, std::size_t max) {
  const ssize_t got = inner().read_some(data, max);
  if (got <= 0) return got;
  // The parser writes no more bytes than it reads, so it works in place.
  const std::size_t count = parser_.take(data, static_cast<std::size_t>(got), data, replies_);
  if (!replies_.empty()) push_held();
  return static_cast<ssize_t>(count);
}

bool TelnetLayer::push_held() {
  for (std::string* pending : {&replies_, &held_}) {
    while (!pending->empty()) {
      const ssize_t put = inner().write_some(
          reinterpret_cast<const unsigned char*>(pending->data()), pending->size());
      if (put < 0) {
        gone_ = true;
        replies_.clear();
        held_.clear();
        return false;
      }
      if (put == 0) return false;
      pending->erase(0, static_cast<std::size_t>(put));
    }
  }
  return true;
}

ssize_t TelnetLayer::write_some(const unsigned char* data, std::size_t length) {
  if (!push_held()) return gone_ ? -1 : 0;
  if (length == 0) return 0;
  const unsigned char* const end = data + length;
  if (std::memchr(data, iac, length) == nullptr) {
    const ssize_t put = inner().write_some(data, length);
    if (put < 0) return put;
    held_.assign(reinterpret_cast<const char*>(data) + put, length - static_cast<std::size_t>(put));
    return static_cast<ssize_t>(length);
  }
  // The text between two 255s goes over whole, each 255 with its double.
  std::string escaped;
  escaped.reserve(length + 16);
  for (const unsigned char* at = data; at != end;) {
    const auto* found =
        static_cast<const unsigned char*>(std::memchr(at, iac, static_cast<std::size_t>(end - at)));
    const unsigned char* const stop = found != nullptr ? found + 1 : end;
    escaped.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(stop - at));
    if (found != nullptr) escaped += static_cast<char>(iac);
    at = stop;
  }
  held_ = std::move(escaped);
  push_held();
  return gone_ ? -1 : static_cast<ssize_t>(length);
}

bool TelnetLayer::output_pending() const {
  return !replies_.empty() || !held_.empty() || inner().output_pending();
}

void TelnetLayer::discard_input() {
  unsigned char drop[4096];
  // Bounded, so a caller sending without pause cannot hold the door here.
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t got = inner().read_some(drop, sizeof drop);
    if (got <= 0) break;
    parser_.take(drop, static_cast<std::size_t>(got), drop, replies_);
  }
  push_held();
}

void TelnetLayer::discard_output() {
  held_.clear();
  inner().discard_output();
}

CallerWindow telnet_caller_window() {
  return live_layer != nullptr ? live_layer->parser().window() : CallerWindow{};
}
