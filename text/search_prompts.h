// The prompts of the pager's searches (the board's and a text file's alike): the phrase prompt,
// the match dialog, the end-of-search prompt, and the erasing of a prompt left in the middle of a
// text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/markup.h"

// Longest search phrase.
inline constexpr int search_phrase_max = 40;

// Removes `length` characters left of the cursor: backspace, blank, backspace for each.
void prompt_erase(std::size_t length);

// Sends the colours a display's codes have set, so that text goes on in them after a prompt.
void restore_colors(const MarkupColors& colors);

// Asks for the phrase to search for and returns it in upper case ("Q" asks to quit).
std::string search_phrase_prompt();

// Shows "Match found:" and the matching line. Plain: everything in colour 11. With `set_off`
// the heading is in colour 10 and the `found_length` characters at `found_at` are shown in
// colour 10 inside the line, the rest of it in 11.
void show_match(std::string_view line, bool set_off, std::size_t found_at = 0,
                std::size_t found_length = 0);

// The choice after a match: 'C' continue, 'N' new search, 'Q' quit, 0 for ENTER (read on).
char match_choice_prompt();

// After a search pass: "No match found - " when nothing was being read on (`reading_on` false),
// "End of file - " otherwise, then the choice of ENTER or a new search; the colours are sent
// again. True for a new search (a line end has then been sent).
bool search_end_prompt(bool reading_on, const MarkupColors& colors);
