// Writes that must land whole or not at all whatever stops the node meanwhile (a kill, a power
// cut): a sysop's edit over a message's body, a copy added to the save file. The bytes go first
// into the journal beside the board and onto the disk, then into their file; a node that stops
// in between leaves the journal behind, and the next writer finishes the write from it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.h"

inline constexpr const char* journal_file_name = "wscrib.jnl";

// The files a journal writes to.
enum class JournalTarget : char { board_file = 'B', save_file = 'S' };

// Writes `bytes` at `offset` of `file`, the open `target`, no further than its end. True when
// the file holds them on disk. False when it does not: the file then holds what it held, or,
// when bytes written over old ones would not go there even a second time, the journal stays
// for journal_finish. The sysop is told which file failed and why.
bool journal_write(File& file, JournalTarget target, int64_t offset, std::string_view bytes);

// Finishes a write that a stopped node left in the journal: a whole journal is written into its
// file again, which does no harm when the write had got there already; a torn one, whose file
// was never touched, is dropped, and so is one that no longer fits its file. Run before anything
// else writes the board or the save file, with the board's lock held when nodes share them.
// False when a whole journal could not be written; it then stays.
bool journal_finish();
// A whole journal is left behind, for the file `target`: journal_finish would write it. False
// when there is none or it is torn (journal_finish would drop it).
bool journal_whole(JournalTarget& target);
