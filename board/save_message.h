// Saving the editor's work file to the board: the questions, the board reset, the node lock and
// the append, and the in-place rewrite of a sysop's edit.
#pragma once

#include <cstdint>
#include <string>

#include "board/board_file.h"
#include "platform/file.h"

// The range of the board file every node locks to append, whatever the board's length, so two
// appends never overlap (length 0 reaches to the end of any possible file).
inline constexpr int64_t board_lock_offset = 0;
inline constexpr int64_t board_lock_length = 0;

enum class SaveResult { saved, not_saved };

// The files the editor or the copy command holds open while it runs.
struct CopyFiles {
  File board;             // the board file, read/write
  File second;            // the editor's work file, or the save file of a copy
  std::string work_name;  // the work file's name; empty when there is none
  // A write to the work file failed where the editor could not ask for the line again: the
  // work file may not hold what was typed, so the message is not saved.
  bool work_damaged = false;
};

// What the editor loaded for a sysop's edit: where the old body starts on the board, how many
// lines it had, and the digest of the whole message as loaded, by which the save proves that
// the same message still lies there. All 0 for a new message or a message that was not found;
// `closed` is false also for a message loaded without its separator, which cannot be proved.
struct LoadedMessage {
  int64_t body_position = 0;
  int32_t lines = 0;
  bool closed = false;
  uint64_t digest = 0;
};
// What a sysop's edit of the message found at `where` remembers.
LoadedMessage loaded_from(const MessageLocation& where);

enum class BoardLock {
  held,        // the board and the save file may be written
  busy,        // every try found the lock taken
  unfinished,  // a write another node left cut off could not be finished; nothing is held
};
// Takes the board's lock that every node takes before it writes to the board or the save file
// (only when nodes share them): ten tries a second apart, a dot shown for each one that finds
// it taken. Then finishes a write that a stopped node left in the journal, before anything else
// writes.
BoardLock lock_board_for_writing();
// Only the first step of lock_board_for_writing, the lock itself, held on the open board
// `board_session.copy_files.board`; the journal is left for the holder to finish. False when
// every try found it taken.
bool take_board_lock();
// Gives the lock back; a lock that cannot be given back ends the program.
void unlock_board_after_writing();

// At the start of a run: finishes a write that a stopped node left in the journal, under the
// board's lock when nodes share the board; when another node holds the lock, that node does.
void finish_cut_off_write();

SaveResult save_message();
// Closes the board file and the second open file and deletes the work file.
void close_copy_files();
