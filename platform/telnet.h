// Telnet on the caller's line. The parser takes every command and subnegotiation out of what the
// caller sends, also when one is split over reads, answers the caller's negotiations once each
// (the option states of RFC 1143, so two sides never loop), and keeps the window size the
// caller reports. The layer puts it under the rings: the rings see the caller's bytes only, and
// a 255 the door sends is doubled on the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/transport.h"

namespace telnet {
constexpr unsigned char iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250,
                        se = 240;
constexpr unsigned char binary = 0, echo = 1, suppress_go_ahead = 3, naws = 31;
}  // namespace telnet

class TelnetParser {
 public:
  // The door's opening: it offers to echo and to suppress go-ahead, asks the caller to suppress
  // go-ahead, asks for binary both ways and for the window size. Returns the bytes to send.
  std::string open();
  // Takes `length` bytes from the line. The caller's own bytes go to `data` (room for `length`;
  // CR NUL and CR LF arrive as CR, IAC IAC as 255) and their count is returned; answers to the
  // caller's negotiations are appended to `replies`.
  std::size_t take(const unsigned char* in, std::size_t length, unsigned char* data,
                   std::string& replies);
  CallerWindow window() const { return window_; }
  // Whether an option is on at the door's end (WILL agreed) or at the caller's (DO agreed).
  bool door_side_on(unsigned char option) const;
  bool caller_side_on(unsigned char option) const;

 private:
  // One side of one option: off, on, or the door's request to turn it on waiting for its answer.
  // The door never asks to turn an option off, nor changes its mind while a request is out, so
  // the method's other states and its queue are never needed.
  enum class Side : uint8_t { no, yes, want_yes };
  enum class State : uint8_t { data, iac, verb, sub, sub_iac };

  void negotiate(unsigned char verb, unsigned char option, std::string& replies);
  void end_subnegotiation();

  Side door_[256] = {};    // options at the door's end: the caller says DO / DONT
  Side caller_[256] = {};  // options at the caller's end: the caller says WILL / WONT
  State state_ = State::data;
  unsigned char verb_ = 0;
  bool after_cr_ = false;  // the last data byte was CR: a NUL or LF after it is dropped
  std::string sub_;        // the subnegotiation being read: its option, then its bytes
  CallerWindow window_;
};

// The telnet layer over a stream. What it cannot hand down at once it keeps, and the wait asks
// for room while it does; discarding output drops the door's bytes but never an answer.
class TelnetLayer : public TransportLayer {
 public:
  explicit TelnetLayer(std::unique_ptr<Transport> inner);
  ~TelnetLayer() override;
  TelnetLayer(const TelnetLayer&) = delete;
  TelnetLayer& operator=(const TelnetLayer&) = delete;
  ssize_t read_some(unsigned char* data, std::size_t max) override;
  ssize_t write_some(const unsigned char* data, std::size_t length) override;
  bool output_pending() const override;
  // What has arrived is read through the parser (negotiations are still answered) and its
  // bytes are dropped.
  void discard_input() override;
  void discard_output() override;
  const TelnetParser& parser() const { return parser_; }

 private:
  // Hands down what is held; false while some of it is still held.
  bool push_held();

  TelnetParser parser_;
  std::string replies_;  // answers to negotiations, sent before anything else
  std::string held_;     // the door's bytes, 255 already doubled, that the line had no room for
  bool gone_ = false;
};

// The window size the telnet caller of this run reported last (0 by 0 when none did).
CallerWindow telnet_caller_window();
