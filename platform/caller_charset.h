// The caller's character set: the board speaks code page 437, one byte a cell; a caller whose
// terminal takes UTF-8 is sent the UTF-8 form of every byte, and what such a caller types is
// turned back into code page 437 before the rings see it. Control codes and escape sequences
// are ASCII and pass as they are, so everything above still counts one byte a cell.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "platform/transport.h"
#include "platform/utf8.h"

// What a typed character that code page 437 lacks (a euro sign, an emoji) is stored as.
inline constexpr char caller_stand_in = '?';

// What is sent to a UTF-8 caller. Every byte becomes its UTF-8 form. A UTF-8 terminal is one of
// the VT kind, whose clear (ESC [ 2 J) leaves the cursor where it was, where the PC's clear
// takes it home: the home (ESC [ H) is sent after each clear, so screens start at the top as the
// board draws them. A clear cut between two calls is still found.
class CallerEncoder {
 public:
  // Appends the UTF-8 form of the code page 437 text `cp437` to `out`.
  void encode(std::string_view cp437, std::string& out);

 private:
  std::size_t clear_matched_ = 0;  // how much of ESC [ 2 J the last bytes were
};

// What a UTF-8 caller types, as code page 437 bytes.
class CallerDecoder {
 public:
  // Appends to `out` the bytes of the characters `utf8` completes: ASCII as it is, a character
  // code page 437 has as its byte, any other character as caller_stand_in. Malformed input and
  // the C1 control codes give nothing. A character cut at the end is completed by the next call.
  void decode(std::string_view utf8, std::string& out);
  // A character has begun and waits for the rest.
  bool pending() const { return utf8_.pending(); }
  // Forgets a begun character (the line's input was thrown away).
  void drop() { utf8_.drop(); }

 private:
  Utf8Decoder utf8_;
};

// The layer between the rings and the line for a UTF-8 caller. Counts are in code page 437
// bytes, the rings' own: a byte taken for sending is one count however long its UTF-8 form, and
// the end of a form the line had no room for is held and goes first next time.
class CallerCharsetLayer : public TransportLayer {
 public:
  using TransportLayer::TransportLayer;

  ssize_t read_some(unsigned char* data, std::size_t max) override;
  ssize_t write_some(const unsigned char* data, std::size_t length) override;
  void discard_input() override;
  void discard_output() override;
  bool output_pending() const override;

 private:
  // Hands held output to the line below; false once the line is gone.
  bool push_held();

  CallerEncoder encoder_;
  CallerDecoder decoder_;
  std::string held_;           // UTF-8 taken from the rings, not on the line yet
  std::size_t held_sent_ = 0;  // how much of held_ went out already
};

// Puts the layer on an open port: from now on the caller's line speaks UTF-8. What waits in the
// transmit ring is code page 437 like the rest and goes out translated.
void caller_charset_put_on(PortBlock& port);
