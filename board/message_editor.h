// Writing a message line by line in a work file, with slash commands and the command menu; the
// sysop's edit of an existing message.
#pragma once

// Writes a new message when board.edit_message is 0, else edits that message.
void message_editor();
