/*
 * Draws two framed screens of fixed layout on the caller's terminal, row by row from top to
 * bottom. Rows inside a frame begin with row_start and finish with box_row_end, and both screens
 * leave colour 0 behind. The title box then holds the program for its wait, while the menu box
 * returns at once and leaves the reading of a key to main_menu_command.
 */
#include "program/menu_screens.h"

#include <string>

#include "board/box_frame.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"

namespace {

// The row texts below are padded by hand to this width, so a changed text must keep 24 characters
// or it no longer fits the frame.
constexpr int box_width = 24;
constexpr const char* box_indent = "                          ";  // 26 blanks
// Two seconds of timer ticks.
constexpr uint16_t title_wait_ticks = 36;

// The indent and the left edge, which is drawn in colour 9 on every row whatever came before.
void row_start() {
  door_print(box_indent);
  door_color(9);
  door_print(box_side_edge());
}

void text_row(int colour, const char* content) {
  row_start();
  door_color(colour);
  door_print(content);
  box_row_end();
}

void blank_row() { text_row(11, "                        "); }

// The pieces add up to box_width: 2 for the blank and bracket, 1 for the key, 21 for item. So item
// must be 21 characters long and begin with the closing bracket.
void item_row(char key, int key_colour, const char* item) {
  row_start();
  door_color(15);
  door_print(" <");
  door_color(key_colour);
  door_print(std::string(1, key));
  door_color(15);
  door_print(item);
  box_row_end();
}

}  // namespace

void show_title_box() {
  door_color(9);
  door_print(box_line_end);
  box_edge_line(box_indent, box_top_edge(box_width));
  text_row(12, "       Wallscrib!       ");
  text_row(11, "        ver. 1.0        ");
  blank_row();
  blank_row();
  box_edge_line(box_indent, box_bottom_edge(box_width));
  door_color(0);
  tick_delay(title_wait_ticks);
}

void show_main_menu_box() {
  door_color(12);
  door_print(std::string(box_indent) + "       Wallscrib!" + box_line_end);
  door_color(9);
  box_edge_line(box_indent, box_top_edge(box_width));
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
  box_edge_line(box_indent, box_bottom_edge(box_width));
  box_minutes_line(27);
  door_color(0);
}
