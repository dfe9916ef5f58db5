// The board as web pages: each line as a caller's ANSI terminal shows it, in HTML with its colours
// as CSS classes and code page 437 as UTF-8; the pages of messages, the index, the style sheet and
// the Atom feed of the newest messages. Nothing here reads or writes a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a caller's ANSI terminal keeps of the door's colour sequences: bold makes the foreground
// bright and stays until a reset, so "[FC09]" then "[FC01]" still shows bright blue.
struct ScreenColours {
  bool bold = false;
  int fg = 7;  // 0-7, the PC's numbers of the colours ([FC01] and ESC [ 34 m are blue)
  int bg = 0;  // 0-7, likewise
  // The colour the characters show in, 0-15 (8-15 the bright ones).
  int shown_fg() const { return fg + (bold ? 8 : 0); }
};

// Appends `bytes` (code page 437) as HTML text: & < > " ' as character references, the rest of
// printable ASCII as it is, every other byte as the UTF-8 of what it shows on a PC screen (a box
// line, a face, an accented letter), so no byte of the board becomes markup.
void append_html_text(std::string_view bytes, std::string& out);

// How a run of characters names its colours: by the style sheet's classes, or in the span itself
// for a feed reader, which has no style sheet of ours.
enum class ColourStyle {
  classes,       // <span class="fN bM">: N the foreground 0-15, M the background 0-7
  inline_style,  // <span style="color: #rrggbb; background-color: #rrggbb">
};

// Appends board line `record` as the board reader shows it: its markup rendered for an ANSI
// caller, the text hidden by [COMMENT] left out, and each run of characters in one colour as a
// <span> in `style`. `colours` carries from line to line as it does on the caller's screen.
void append_board_line(std::string_view record, ScreenColours& colours, std::string& out,
                       ColourStyle style = ColourStyle::classes);

// A message of the board, or the lines before its first message (number 0): its records' texts
// from its header to its separator.
struct BoardMessage {
  int32_t number = 0;
  int64_t first_line = 0;  // the record number of its first record
  std::vector<std::string> lines;
};

// The messages of one page; 20 to a page, the oldest on page 1, so a page once full never changes.
inline constexpr std::size_t messages_per_page = 20;
struct PageOfMessages {
  int page = 1;        // from 1
  bool newer = false;  // a page after it exists
  std::span<const BoardMessage> messages;
};

// The file name of page `page`: "page-N.html".
std::string page_file_name(int page);
// The page a file of that name holds ("page-12.html" is 12): 0 for any other name.
int page_number_of(std::string_view name);

// The page of messages, each an <article id="message-N"> with a <pre> of its lines, each message
// starting in the colours of a reset terminal (light grey on black).
std::string message_page(const PageOfMessages& page);
// The index: one link for each page with the numbers of the messages it holds, and the feed.
struct PageSummary {
  int32_t first = 0;  // the first and last message numbers on the page; 0 for none
  int32_t last = 0;
  std::size_t messages = 0;
};
// What the index says of a page of `messages`.
PageSummary summary_of(std::span<const BoardMessage> messages);
std::string index_page(std::span<const PageSummary> pages);
// The style sheet every page links to: the sixteen colours of a PC screen as fN, the eight
// backgrounds as bN.
std::string style_sheet();

// One entry of the feed: the message, the page it is on and the time it was first seen or last
// changed (seconds since 1970).
struct FeedEntry {
  const BoardMessage* message = nullptr;
  int page = 1;
  int64_t updated = 0;
};
// The Atom feed, entries newest first; its id and each entry's id stay the same from run to run
// (urn:wallscrib:board, urn:wallscrib:message:N); it is as new as its newest entry. Each entry's
// content is the message's lines with their colours in the spans themselves.
std::string atom_feed(std::span<const FeedEntry> entries);
// `seconds` since 1970 as an RFC 3339 time in UTC: "2027-01-03T04:05:06Z".
std::string rfc3339_time(int64_t seconds);
