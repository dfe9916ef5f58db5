// Writing a message line by line in a work file, with slash commands and the command menu; the
// sysop's edit of an existing message.
#pragma once

// Writes a new message when the board's edit_message is 0, else edits that message.
void message_editor();

// What the editor keeps beyond one line.
struct MessageEditorState {
  int work_error = 0;  // why the last write to the work file failed (an errno)
};
