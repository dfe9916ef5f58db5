#include "board/editor_menu.h"

#include "board/box_frame.h"
#include "door/terminal_output.h"

namespace {

constexpr int box_width = 67;
constexpr const char* box_indent = "     ";

void editor_items(const char* const (&items)[4][2]) {
  door_print(box_indent);
  door_print(box_side_edge());
  door_color(11);
  door_print("  <");
  for (const auto& item : items) {
    door_color(14);
    door_print(item[0]);
    door_color(11);
    door_print(item[1]);
  }
  box_row_end();
}

}  // namespace

void show_editor_menu_box() {
  static constexpr const char* first_row[4][2] = {{"A", ">bort Message  <"},
                                                  {"S", ">ave Message   <"},
                                                  {"C", ">ontinue       <"},
                                                  {"L", ">ist Lines  "}};
  static constexpr const char* second_row[4][2] = {{"R", ">eplace Text   <"},
                                                   {"I", ">nsert Lines   <"},
                                                   {"D", ">elete Lines   <"},
                                                   {"M", ">essages    "}};
  door_color(9);
  box_edge_line(box_indent, box_top_edge(box_width));
  editor_items(first_row);
  editor_items(second_row);
  box_edge_line(box_indent, box_bottom_edge(box_width));
  box_minutes_line(26);
}
