// The owner of the board's state: beside the door's session, what the board keeps for the run,
// each part declared by its module: the board's values, the user data file and the caller's
// record, the files the editor and the save hold open, the message a sysop's edit loaded, the
// editor's last work-file error, the work files' names and the phrase search's vector width.
// The run has one instance, `board_session`; its reset puts the board and the door's session
// back to program start.
#pragma once

#include "board/board_file.h"
#include "board/board_values.h"
#include "board/message_editor.h"
#include "board/phrase_search.h"
#include "board/save_message.h"
#include "board/users.h"

struct BoardSession {
  BoardValues values;
  UsersState users;
  CopyFiles copy_files;
  LoadedMessage loaded_message;
  MessageEditorState editor;
  WorkFileNames work_names;
  PhraseSearchState search;

  // Back to program start, the door's session (door/session.h) with it: the files closed and
  // every part as it began. Tests and the fuzz harnesses start from here.
  void reset();
};

extern BoardSession board_session;
