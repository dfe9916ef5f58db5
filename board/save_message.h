// Saving the editor's work file to the board: the questions, the board reset, the node lock and
// the append, and the in-place rewrite of a sysop's edit.
#pragma once

enum class SaveResult { saved, not_saved };

SaveResult save_message();
// Closes the board file and the second open file and deletes the work file.
void close_copy_files();
