// Rendering markup as plainly as it can be said, for the tests that compare the renderer with it:
// [COMMENT] cuts the line; for a text file display every [FORCE], then every [NONSTOP], is taken
// out; then each colour code in its table's order is replaced, the first place it stands each
// time, until it stands nowhere, codes found in any case.
#pragma once

#include <string>
#include <string_view>

#include "text/markup.h"

inline std::string markup_plain_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Replaces `code` until the line holds it nowhere; whether it stood anywhere.
inline bool markup_plain_replace(std::string& text, std::string_view code,
                                 std::string_view replacement) {
  bool replaced = false;
  for (std::size_t at; (at = markup_plain_upper(text).find(code)) != std::string::npos;) {
    text.replace(at, code.size(), replacement);
    replaced = true;
  }
  return replaced;
}

inline void render_markup_plain(std::string_view line, bool ansi, bool file_display,
                                MarkupColors& colors, RenderedLine& out) {
  std::string text(line);
  const std::size_t comment = markup_plain_upper(text).find("[COMMENT]");
  if (comment != std::string::npos) text.resize(comment);
  out.force_seen = file_display && markup_plain_replace(text, "[FORCE]", "");
  out.nonstop_seen = file_display && markup_plain_replace(text, "[NONSTOP]", "");
  for (const ColourCode& entry : markup_foreground_codes) {
    if (markup_plain_replace(text, entry.code, ansi ? entry.replacement : "") &&
        entry.number >= 0) {
      colors.fg = entry.number;
    }
  }
  for (const ColourCode& entry : markup_background_codes) {
    if (markup_plain_replace(text, entry.code, ansi ? entry.replacement : "") &&
        entry.number >= 0) {
      colors.bg = entry.number;
    }
  }
  out.text = text;
  out.upper = markup_plain_upper(text);
}
