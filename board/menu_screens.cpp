#include "board/menu_screens.h"

#include <string>

#include "door/session.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"

namespace {

constexpr const char* crlf = "\r\n";
constexpr int narrow_width = 24;
constexpr int wide_width = 67;
// Two seconds of timer ticks.
constexpr uint16_t title_wait_ticks = 36;

// The frame pieces for the caller in front of us: code page 437 double lines for ANSI callers,
// plain characters for the rest.
std::string top_edge(int width) {
  if (session.door.ansi)
    return "\xC9" + std::string(static_cast<std::size_t>(width), '\xCD') + "\xBB";
  return "/" + std::string(static_cast<std::size_t>(width), '-') + "\\";
}

std::string bottom_edge(int width) {
  if (session.door.ansi)
    return "\xC8" + std::string(static_cast<std::size_t>(width), '\xCD') + "\xBC";
  return "\\" + std::string(static_cast<std::size_t>(width), '-') + "/";
}

const char* side_edge() { return session.door.ansi ? "\xBA" : "|"; }

const std::string narrow_indent(26, ' ');

void edge_line(const std::string& indent, const std::string& edge) {
  door_print(indent + edge + crlf);
}

// The indent and the left edge, which is drawn in colour 9 on every row whatever came before.
void row_start() {
  door_print(narrow_indent);
  door_color(9);
  door_print(side_edge());
}

void row_end() {
  door_color(9);
  door_print(side_edge());
  door_print(crlf);
}

void text_row(int colour, const char* content) {
  row_start();
  door_color(colour);
  door_print(content);
  row_end();
}

void blank_row() { text_row(11, "                        "); }

void item_row(char key, int key_colour, const char* item) {
  row_start();
  door_color(15);
  door_print(" <");
  door_color(key_colour);
  door_print(std::string(1, key));
  door_color(15);
  door_print(item);
  row_end();
}

void minutes_line(int blanks) {
  door_color(10);
  door_print(std::string(static_cast<std::size_t>(blanks), ' ') + "You have " +
             std::to_string(session.door.minutes_left) + " minutes left" + crlf);
}

void editor_items(const char* const (&items)[4][2]) {
  door_print("     ");
  door_print(side_edge());
  door_color(11);
  door_print("  <");
  for (const auto& item : items) {
    door_color(14);
    door_print(item[0]);
    door_color(11);
    door_print(item[1]);
  }
  row_end();
}

}  // namespace

void show_title_box() {
  door_color(9);
  door_print(crlf);
  edge_line(narrow_indent, top_edge(narrow_width));
  text_row(12, "       Wallscrib!       ");
  text_row(11, "        ver. 1.0        ");
  blank_row();
  blank_row();
  edge_line(narrow_indent, bottom_edge(narrow_width));
  door_color(0);
  tick_delay(title_wait_ticks);
}

void show_main_menu_box() {
  door_color(12);
  door_print(narrow_indent + "       Wallscrib!" + crlf);
  door_color(9);
  edge_line(narrow_indent, top_edge(narrow_width));
  text_row(14, "       Main Menu        ");
  blank_row();
  item_row('I', 10, "> Instructions       ");
  blank_row();
  item_row('R', 14, "> Read all messages  ");
  item_row('N', 14, "> New messages       ");
  item_row('G', 14, "> Go to line #...    ");
  item_row('S', 14, "> Search for message ");
  blank_row();
  item_row('W', 14, "> Write to the board ");
  blank_row();
  item_row('E', 12, "> Exit Wallscrib!    ");
  if (session.door.is_sysop) {
    blank_row();
    text_row(13, "     SysOp Options      ");
    item_row('M', 13, ">essage Edit         ");
    item_row('C', 13, ">opy message to file ");
  }
  edge_line(narrow_indent, bottom_edge(narrow_width));
  minutes_line(27);
  door_color(0);
}

void show_editor_menu_box() {
  static const char* const first_row[4][2] = {{"A", ">bort Message  <"},
                                              {"S", ">ave Message   <"},
                                              {"C", ">ontinue       <"},
                                              {"L", ">ist Lines  "}};
  static const char* const second_row[4][2] = {{"R", ">eplace Text   <"},
                                               {"I", ">nsert Lines   <"},
                                               {"D", ">elete Lines   <"},
                                               {"M", ">essages    "}};
  door_color(9);
  edge_line("     ", top_edge(wide_width));
  editor_items(first_row);
  editor_items(second_row);
  edge_line("     ", bottom_edge(wide_width));
  minutes_line(26);
}
