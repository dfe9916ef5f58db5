#include "board/phrase_search.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "door/text_util.h"

namespace {

char fold(char c) { return upper_char(c); }

bool holds_bracket(std::string_view text) {
  return std::memchr(text.data(), '[', text.size()) != nullptr;
}

// `text` at `at` reads `word` (upper case) in either case.
bool reads_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (fold(text[at + i]) != word[i]) return false;
  }
  return true;
}

// The part of a line that rendering keeps: everything before its first [COMMENT].
std::string_view before_comment(std::string_view line) {
  for (std::size_t at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
    if (reads_at(line, at, "[COMMENT]")) return line.substr(0, at);
  }
  return line;
}

// What rendering a line does to the colour numbers: -1 leaves one as it was.
struct ColourEffect {
  int fg = -1;
  int bg = -1;
};

// Works out the colours that rendering `text` (a line cut at its comment) leaves, for a line in
// which every '[' opens a colour code. Such a line renders as its codes replaced where they
// stand: no code can come into being by joining text, so the colours are those of the highest
// code of each kind ([FC08] sets none). False for any other line.
bool plain_codes_effect(std::string_view text, ColourEffect& effect) {
  effect = {};
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    if (at + 6 > text.size() || text[at + 5] != ']' || fold(text[at + 2]) != 'C') return false;
    const char kind = fold(text[at + 1]);
    const char tens = text[at + 3];
    const char units = text[at + 4];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return false;
    const int number = (tens - '0') * 10 + (units - '0');
    if (kind == 'F' && number <= 15) {
      if (number != 8) effect.fg = std::max(effect.fg, number);
    } else if (kind == 'B' && number <= 7) {
      effect.bg = std::max(effect.bg, number);
    } else {
      return false;
    }
  }
  return true;
}

// The characters that colour sequences put into a rendered line's upper-case copy.
bool sequence_char(char c) {
  return c == '\x1b' || c == '[' || c == ';' || c == 'M' || (c >= '0' && c <= '9');
}

char lower_of(char upper) {
  return upper >= 'A' && upper <= 'Z' ? static_cast<char>(upper + 32) : upper;
}

// `text` holds `upper` (folded) in either case.
bool holds_either_case(std::string_view text, char upper) {
  const char lower = lower_of(upper);
  return std::memchr(text.data(), upper, text.size()) != nullptr ||
         (lower != upper && std::memchr(text.data(), lower, text.size()) != nullptr);
}

// Rough frequency rank in board text; the rarest character of a phrase is looked for first.
int commonness(char c) {
  static constexpr std::string_view by_frequency = " ETAOINSHRDLCUMWFGYPBVKJXQZ";
  const std::size_t rank = by_frequency.find(c);
  return rank == std::string_view::npos ? 0 : static_cast<int>(by_frequency.size() - rank);
}

}  // namespace

PhraseSearch::PhraseSearch(std::string phrase, bool ansi)
    : phrase_(std::move(phrase)), ansi_(ansi) {
  for (std::size_t i = 0; i < phrase_.size(); ++i) {
    if (commonness(phrase_[i]) < commonness(phrase_[key_at_])) key_at_ = i;
    if (sequence_char(phrase_[i])) continue;
    own_chars_ += phrase_[i];
    if (own_key_ == 0 || commonness(phrase_[i]) < commonness(own_key_)) own_key_ = phrase_[i];
  }
  if (!phrase_.empty()) {
    key_upper_ = phrase_[key_at_];
    key_lower_ = lower_of(key_upper_);
  }
}

bool PhraseSearch::held_by(std::string_view text) const {
  if (phrase_.empty()) return true;
  if (text.size() < phrase_.size()) return false;
  // The key character can stand only where a whole phrase around it fits: its candidates lie
  // in the span from key_at_ to key_at_ + (size - phrase size), and each one's phrase starts
  // key_at_ before it.
  const std::size_t span = text.size() - phrase_.size() + 1;
  const char keys[2] = {key_upper_, key_lower_};
  for (const char key : std::string_view(keys, key_lower_ == key_upper_ ? 1 : 2)) {
    const char* from = text.data() + key_at_;
    const char* const end = from + span;
    while (from < end) {
      const auto* hit =
          static_cast<const char*>(std::memchr(from, key, static_cast<std::size_t>(end - from)));
      if (hit == nullptr) break;
      if (reads_at(std::string_view(hit - key_at_, phrase_.size()), 0, phrase_)) return true;
      from = hit + 1;
    }
  }
  return false;
}

bool PhraseSearch::may_be_held_after_rendering(std::string_view text) const {
  // Rendering takes characters out and puts colour sequences in, so the phrase's other
  // characters must all come from the text, in their order. Most lines fail on the rarest of
  // those characters, found without folding each byte.
  if (own_key_ != 0 && !holds_either_case(text, own_key_)) return false;
  std::size_t at = 0;
  for (const char c : own_chars_) {
    while (at < text.size() && fold(text[at]) != c) ++at;
    if (at == text.size()) return false;
    ++at;
  }
  return true;
}

bool PhraseSearch::holds(std::string_view line, MarkupColors& colors,
                         RenderedLine& rendered) const {
  const std::string_view kept = holds_bracket(line) ? before_comment(line) : line;
  if (!holds_bracket(kept)) {
    // No code is left: the line renders as itself.
    if (!held_by(kept)) return false;
  } else if (ColourEffect effect;
             plain_codes_effect(kept, effect) && !may_be_held_after_rendering(kept)) {
    if (effect.fg >= 0) colors.fg = effect.fg;
    if (effect.bg >= 0) colors.bg = effect.bg;
    return false;
  }
  render_markup(line, ansi_, false, colors, rendered);
  return rendered.upper.find(phrase_) != std::string::npos;
}
