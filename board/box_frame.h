// The frame of the door's boxes, drawn for the caller in front of us: code page 437 double lines
// for ANSI callers, plain characters for the rest; and the line under a box that gives the
// minutes left.
#pragma once

#include <string>

inline constexpr const char* box_line_end = "\r\n";

// The top and bottom edges of a box `width` characters wide inside, corners included.
std::string box_top_edge(int width);
std::string box_bottom_edge(int width);
// A box's left or right side.
const char* box_side_edge();
// The indent, the edge and the line end.
void box_edge_line(const std::string& indent, const std::string& edge);
// A row's right side, drawn in colour 9 whatever came before, and the line end.
void box_row_end();
// "You have N minutes left" after `blanks` spaces, in colour 10, as the session stands now.
void box_minutes_line(int blanks);
