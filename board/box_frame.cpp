#include "board/box_frame.h"

#include <cstddef>

#include "door/session.h"
#include "door/terminal_output.h"

std::string box_top_edge(int width) {
  if (session.door.ansi)
    return "\xC9" + std::string(static_cast<std::size_t>(width), '\xCD') + "\xBB";
  return "/" + std::string(static_cast<std::size_t>(width), '-') + "\\";
}

std::string box_bottom_edge(int width) {
  if (session.door.ansi)
    return "\xC8" + std::string(static_cast<std::size_t>(width), '\xCD') + "\xBC";
  return "\\" + std::string(static_cast<std::size_t>(width), '-') + "/";
}

const char* box_side_edge() { return session.door.ansi ? "\xBA" : "|"; }

void box_edge_line(const std::string& indent, const std::string& edge) {
  door_print(indent + edge + box_line_end);
}

void box_row_end() {
  door_color(9);
  door_print(box_side_edge());
  door_print(box_line_end);
}

void box_minutes_line(int blanks) {
  door_color(10);
  door_print(std::string(static_cast<std::size_t>(blanks), ' ') + "You have " +
             std::to_string(session.door.minutes_left) + " minutes left" + box_line_end);
}
