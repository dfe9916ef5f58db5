// Reading answers and keys from the caller's line and the local keyboard alike, with echo,
// editing, hot keys, number bounds, masking and word wrap; and the watchdogs that run on every
// idle pass (carrier, keyboard timeout, time limit, status refresh) and the sysop chat.
#pragma once

// Reads one answer of at most `max_len` characters (0 = any key), prefilled with `initial` when
// given. The answer is left in door.scratch_text and its address returned.
char* door_input(int max_len, const char* initial);
// Drops what the caller has typed ahead on the line and every key waiting at the local keyboard.
void discard_typed_ahead();
// Resets the module's own state (the word-wrap carry and the number flag) to program start
// (tests).
void door_input_reset();
