/*
 * Turns board messages held in memory into the text of HTML pages, an index, a style sheet and an
 * Atom feed. Message lines pass through append_board_line, which has their markup rendered to ANSI
 * text, takes the colour sequences out and sends the remaining bytes to append_byte, where they
 * become references, ASCII or UTF-8. The colour state belongs to append_message_lines and carries
 * over the lines of one message, so lines have to be appended in order. The feed takes the same
 * path with colours written into the spans, then escapes the finished HTML again for XML.
 */
#include "program/board_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "platform/cp437.h"
#include "platform/utf8.h"
#include "text/markup.h"

namespace {

// page_file_name builds names from this prefix and suffix and page_number_of takes them apart
// again. After a change here, pages written under the old names are no longer recognised as pages.
constexpr std::string_view page_prefix = "page-";
constexpr std::string_view page_suffix = ".html";
constexpr std::string_view board_title = "The board";

// The sixteen colours of a PC's text screen.
constexpr std::array<std::string_view, 16> palette{
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// The PC colour numbers of the ANSI colours 0-7 (ANSI counts red before blue, the PC blue first).
constexpr std::array<int, 8> pc_colour_of_ansi{0, 4, 2, 6, 1, 5, 3, 7};

// The reference that stands for `c` in HTML and XML text, or nullptr when it stands for itself.
const char* markup_reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

// The reference test comes first because the five markup characters are printable ASCII too and
// would otherwise pass through as they are.
void append_byte(unsigned char c, std::string& out) {
  if (const char* reference = markup_reference(static_cast<char>(c))) {
    out += reference;
    return;
  }
  // The range stops before 0x7F, so DEL goes through the code page table together with the control
  // bytes and the bytes from 0x80 up.
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
    return;
  }
  std::array<char, 4> utf8{};
  out.append(utf8.data(), utf8_encode(cp437_to_unicode(c), utf8.data()));
}

// A colour sequence at `at` ("ESC [ n ; n m"): its length, and `colours` as it leaves them; 0
// when the text there is no such sequence (the ESC is then shown as a character).
std::size_t take_colour_sequence(std::string_view text, std::size_t at, ScreenColours& colours) {
  if (at + 2 >= text.size() || text[at] != '\x1b' || text[at + 1] != '[') return 0;
  // The codes are applied to a copy, and `colours` is set once the closing `m` is found, so a
  // sequence that breaks off halfway changes nothing. From a reset state, ESC [ 1 ; 3 1 m sets
  // bold, then 31 - 30 = 1 gives PC colour 4, and shown_fg() is 12.
  ScreenColours next = colours;
  std::size_t i = at + 2;
  for (;;) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // A number must stand before each `;` and before the `m`: a sequence with none, such as ESC [
    // m, is refused here and its bytes are shown as characters.
    if (error != std::errc()) return 0;
    i = static_cast<std::size_t>(end - text.data());
    // A number outside these cases is passed over without ending the sequence, so 5;34 still sets
    // blue.
    if (value == 0)
      next = ScreenColours{};
    else if (value == 1)
      next.bold = true;
    else if (value >= 30 && value <= 37)
      next.fg = pc_colour_of_ansi[static_cast<std::size_t>(value - 30)];
    else if (value >= 40 && value <= 47)
      next.bg = pc_colour_of_ansi[static_cast<std::size_t>(value - 40)];
    if (i >= text.size()) return 0;
    if (text[i] == 'm') break;
    if (text[i] != ';') return 0;
    ++i;
  }
  colours = next;
  // `i` stands on the `m`, so one more is added to count it.
  return i + 1 - at;
}

void open_span(const ScreenColours& colours, ColourStyle style, std::string& out) {
  // The class names must match those style_sheet() defines: bright blue on black is "f9 b0".
  if (style == ColourStyle::classes) {
    out += "<span class=\"f" + std::to_string(colours.shown_fg()) + " b" +
           std::to_string(colours.bg) + "\">";
    return;
  }
  out +=
      "<span style=\"color: " + std::string(palette[static_cast<std::size_t>(colours.shown_fg())]) +
      "; background-color: " + std::string(palette[static_cast<std::size_t>(colours.bg)]) + "\">";
}

// What every page begins with, up to and including <body>.
void append_head(std::string_view title, std::string& out) {
  // The style sheet and the feed are linked by bare names, so they have to lie in the same folder
  // as the page, as board.css and feed.xml.
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  append_html_text(title, out);
  out +=
      "</title>\n<link rel=\"stylesheet\" href=\"board.css\">\n"
      "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"feed.xml\" title=\"";
  append_html_text(board_title, out);
  out += "\">\n</head>\n<body>\n";
}

std::string range_text(int32_t first, int32_t last) {
  // A first number of 0 is how summary_of says that it met no numbered message.
  if (first == 0) return "no messages";
  if (first == last) return "message " + std::to_string(first);
  return "messages " + std::to_string(first) + " to " + std::to_string(last);
}

// The message's lines as the caller's terminal shows them, one a line.
void append_message_lines(const BoardMessage& message, ColourStyle style, std::string& out) {
  ScreenColours colours;
  for (const std::string& line : message.lines) {
    append_board_line(line, colours, out, style);
    out += '\n';
  }
}

// Appends UTF-8 `text` to an XML document: the five characters of markup as references, every
// other byte as it is.
void append_xml_text(std::string_view text, std::string& out) {
  // The text is UTF-8 already. append_html_text would take each byte from 0x80 up for a code page
  // 437 character and encode it a second time.
  for (const char c : text) {
    if (const char* reference = markup_reference(c))
      out += reference;
    else
      out += c;
  }
}

}  // namespace

void append_html_text(std::string_view bytes, std::string& out) {
  for (const char c : bytes) append_byte(static_cast<unsigned char>(c), out);
}

void append_board_line(std::string_view record, ScreenColours& colours, std::string& out,
                       ColourStyle style) {
  MarkupColors numbers{0, 0};
  RenderedLine rendered;
  render_markup(record, true, false, numbers, rendered);
  const std::string_view text = rendered.text;
  bool in_span = false;
  // A span is opened when a character is about to be written, not when a colour is set, so several
  // sequences in a row, or one at the end of the line, leave no empty span.
  for (std::size_t at = 0; at < text.size();) {
    const ScreenColours before = colours;
    if (const std::size_t taken = take_colour_sequence(text, at, colours); taken > 0) {
      at += taken;
      // What counts is the colour shown: a sequence that sets the same colours again keeps the
      // span open.
      const bool changed = before.shown_fg() != colours.shown_fg() || before.bg != colours.bg;
      if (in_span && changed) {
        out += "</span>";
        in_span = false;
      }
      continue;
    }
    if (!in_span) {
      open_span(colours, style, out);
      in_span = true;
    }
    append_byte(static_cast<unsigned char>(text[at]), out);
    ++at;
  }
  // No span runs on past its line. The next line opens its own from the colours carried in
  // `colours`.
  if (in_span) out += "</span>";
}

std::string page_file_name(int page) {
  return std::string(page_prefix) + std::to_string(page) + std::string(page_suffix);
}

int page_number_of(std::string_view name) {
  // The prefix and suffix can not overlap, as the prefix holds no dot, so a name that passes both
  // tests is at least as long as the two together and the subtraction below can not wrap.
  if (!name.starts_with(page_prefix) || !name.ends_with(page_suffix)) return 0;
  const std::string_view digits =
      name.substr(page_prefix.size(), name.size() - page_prefix.size() - page_suffix.size());
  // The first digit may not be 0 or a sign, so "page-0.html" and "page-07.html" give 0 and an
  // accepted name is exactly the one page_file_name makes for that number.
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return 0;
  int page = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
  // Refuses a number too large for int, and digits followed by something else, as in
  // "page-12a.html".
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return page;
}

std::string message_page(const PageOfMessages& page) {
  std::string out;
  const PageSummary summary = summary_of(page.messages);
  append_head(std::string(board_title) + ": page " + std::to_string(page.page), out);
  out += "<nav><a href=\"index.html\">Index</a>";
  if (page.page > 1) out += " <a href=\"" + page_file_name(page.page - 1) + "\">Older</a>";
  if (page.newer) out += " <a href=\"" + page_file_name(page.page + 1) + "\">Newer</a>";
  out += "</nav>\n<h1>Page " + std::to_string(page.page) + ": " +
         range_text(summary.first, summary.last) + "</h1>\n";
  for (const BoardMessage& message : page.messages) {
    out += "<article";
    // The lines before the first message have number 0 and get no id; the feed links to the ids of
    // numbered messages.
    if (message.number > 0) out += " id=\"message-" + std::to_string(message.number) + "\"";
    out += "><pre>";
    append_message_lines(message, ColourStyle::classes, out);
    out += "</pre></article>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

PageSummary summary_of(std::span<const BoardMessage> messages) {
  PageSummary summary;
  summary.messages = messages.size();
  for (const BoardMessage& message : messages) {
    // Lines before the first message do not count towards the range, though they do count in
    // `messages`. The numbers are taken in the order given, so the messages must come oldest
    // first.
    if (message.number == 0) continue;
    if (summary.first == 0) summary.first = message.number;
    summary.last = message.number;
  }
  return summary;
}

std::string index_page(std::span<const PageSummary> pages) {
  std::string out;
  append_head(board_title, out);
  out += "<h1>";
  append_html_text(board_title, out);
  out += "</h1>\n<p><a href=\"feed.xml\">The newest messages as a feed</a></p>\n<ul>\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The position in `pages` gives the page number, so the summaries must be complete and in page
    // order: pages[0] is page-1.html.
    const int page = static_cast<int>(i) + 1;
    out += "<li><a href=\"" + page_file_name(page) + "\">Page " + std::to_string(page) +
           "</a>: " + range_text(pages[i].first, pages[i].last) + "</li>\n";
  }
  out += "</ul>\n</body>\n</html>\n";
  return out;
}

std::string style_sheet() {
  std::string out =
      "body { background: #000000; color: #aaaaaa; font-family: sans-serif; }\n"
      "a { color: #55ffff; }\n"
      "pre { font-family: \"DejaVu Sans Mono\", monospace; line-height: 1; margin: 0 0 1em 0; "
      "}\n";
  for (std::size_t i = 0; i < palette.size(); ++i)
    out += ".f" + std::to_string(i) + " { color: " + std::string(palette[i]) + "; }\n";
  // Backgrounds have no bright half, so the first eight palette entries are enough.
  for (std::size_t i = 0; i < 8; ++i)
    out += ".b" + std::to_string(i) + " { background: " + std::string(palette[i]) + "; }\n";
  return out;
}

std::string rfc3339_time(int64_t seconds) {
  const auto since = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&since, &parts);
  std::array<char, 32> text{};
  // A time with a four-digit year takes 20 characters and fits; strftime returns 0 when the text
  // does not fit, which gives an empty string.
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text.data(), length);
}

std::string atom_feed(std::span<const FeedEntry> entries) {
  // With no entries this stays 0 and the feed is dated 1970-01-01T00:00:00Z.
  int64_t newest = 0;
  for (const FeedEntry& entry : entries) newest = std::max(newest, entry.updated);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "<id>urn:wallscrib:board</id>\n<title>";
  append_xml_text(board_title, out);
  out += "</title>\n<updated>" + rfc3339_time(newest) +
         "</updated>\n<author><name>Anonymous</name></author>\n"
         "<link rel=\"alternate\" type=\"text/html\" href=\"index.html\"/>\n";
  for (const FeedEntry& entry : entries) {
    // The entry points to its message without owning it: the pointer must not be null and the
    // message must outlive this call.
    const BoardMessage& message = *entry.message;
    const std::string number = std::to_string(message.number);
    out += "<entry>\n<id>urn:wallscrib:message:" + number + "</id>\n<title>Message " + number +
           "</title>\n<updated>" + rfc3339_time(entry.updated) +
           "</updated>\n<link rel=\"alternate\" type=\"text/html\" href=\"" +
           page_file_name(entry.page) + "#message-" + number + "\"/>\n<content type=\"html\">";
    // The content is HTML carried as XML text, so it is escaped twice: a `<` typed in a message is
    // `&lt;` in `html` and `&amp;lt;` in the feed. The reader's XML parser undoes one layer, its
    // HTML parser the other.
    std::string html = "<pre>";
    append_message_lines(message, ColourStyle::inline_style, html);
    html += "</pre>";
    append_xml_text(html, out);
    out += "</content>\n</entry>\n";
  }
  out += "</feed>\n";
  return out;
}
