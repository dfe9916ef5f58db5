// Whether a board line, shown as the reader shows it, holds a search phrase. A search meets
// every record of the board, so most lines are ruled out on their raw text, without rendering
// them; whatever the fast path decides is exactly what rendering the line, folding it to upper
// case and looking for the phrase decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/markup.h"

class PhraseSearch {
 public:
  // `phrase` is kept as given (the reader folds it to upper case); `ansi` says how the caller's
  // lines are rendered.
  explicit PhraseSearch(std::string phrase = {}, bool ansi = true);

  const std::string& phrase() const { return phrase_; }

  // True when `line` (a record's text, cut at its line end) holds the phrase once rendered;
  // `rendered` then holds the rendering. `colors` moves as rendering the line moves it, whether
  // the line holds the phrase or not.
  bool holds(std::string_view line, MarkupColors& colors, RenderedLine& rendered) const;

 private:
  // The raw text `text` (free of codes) holds the phrase, letters in either case.
  bool held_by(std::string_view text) const;
  // False only when no rendering of `text` can hold the phrase.
  bool may_be_held_after_rendering(std::string_view text) const;

  std::string phrase_;
  bool ansi_ = true;
  // The phrase's characters that colour sequences never hold, in their order.
  std::string own_chars_;
  char own_key_ = 0;        // the rarest of own_chars_; 0 when there are none
  std::size_t key_at_ = 0;  // where in the phrase its rarest character stands
  char key_upper_ = 0;
  char key_lower_ = 0;
};
