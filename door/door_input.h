// Reading answers and keys from the caller's line and the local keyboard alike, with echo,
// editing, hot keys, number bounds, masking and word wrap; and the watchdogs that run on every
// idle pass (carrier, keyboard timeout, time limit, status refresh) and the sysop chat.
#pragma once

#include <string>

// Reads one answer of at most `max_len` characters (0 = any key), prefilled with `initial` when
// given. The answer is left in session.door.scratch_text and its address returned.
char* door_input(int max_len, const char* initial);
// Drops what the caller has typed ahead on the line and every key waiting at the local keyboard.
void discard_typed_ahead();

// What door input carries from one answer to the next.
struct DoorInputState {
  // The characters a broken line carried on; the next call with word wrap starts with them.
  std::string wrap_carry;
  // The answer being typed is a number (its first character was a digit).
  bool numeric_mode = false;
};
