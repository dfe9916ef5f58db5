// The caller's character set for the session: what "CHARSET:" chose and, when it asks for the
// automatic choice, the probe that finds out how wide the caller's terminal shows a character
// that is two bytes in UTF-8. A UTF-8 caller's line gets the layer that translates both ways.
#pragma once

#include <string>
#include <string_view>

#include "door/door_session.h"

// The value of "CHARSET:" (upper-cased, blanks removed): CP437, UTF8 (or UTF-8) or AUTO; false,
// and `charset` unchanged, when it names none of them.
bool caller_charset_from_text(std::string_view value, CallerCharset& charset);

// Settles the caller's character set once the ANSI probe has run, and puts the UTF-8 layer on a
// UTF-8 caller's line. Automatic: a terminal that takes ANSI is probed; one that does not, and a
// local session, keep code page 437. `answered_probe`: the terminal answered the ANSI probe just
// now, so it is there to answer again and may take longer than the probe's half second.
void caller_charset_settle(bool answered_probe = false);

// Asks the caller's terminal for its cursor before and after one e acute (two bytes in UTF-8,
// one cell on a UTF-8 terminal, two on a code page terminal) and erases what it drew. UTF-8 only
// when the cursor moved one column; code page 437 for two, for anything else and for no answer.
// Each answer is awaited as long as the ANSI probe waits, or, from a terminal known to answer
// (`answered_before`, and for the second one always), up to two seconds.
CallerCharset caller_charset_probe(bool answered_before = false);

// Takes the first complete cursor position report (ESC [ row ; column R) out of `heard`, and
// everything before it; false, leaving `heard` as it is, when none is complete yet.
bool take_cursor_report(std::string& heard, int& row, int& column);
