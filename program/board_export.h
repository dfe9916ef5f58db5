// /export:DIR: the board of the data folder written into a folder the sysop names, as web pages
// (an index, pages of messages, a style sheet) and an Atom feed of the newest messages. The board
// is read as a reader node reads it, without a lock, so nodes may run. A rerun replaces only the
// files whose content changed, each in one step, and removes the pages no message is left on;
// no name inside the folder comes from the board. Two exports into one folder take turns.
#pragma once

#include <string>

// The file in the export folder that keeps, for each message in the feed, a digest of its lines
// and the time the feed gives it, so that an unchanged message keeps its time from run to run.
inline constexpr const char* feed_times_file_name = ".feed-times";

// Exports the board into `folder`, made when it is missing (its parent must exist). `report`
// says what was written; `error` why it stopped. Returns 0 when done, 1 when the folder, a file
// in it or the board failed, 2 when no folder was named.
int board_export(const std::string& folder, std::string& report, std::string& error);
