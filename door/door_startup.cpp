#include "door/door_startup.h"

#include <cstring>

#include "door/door_session.h"
#include "door/text_util.h"

void door_start_values() {
  door.com_port = 0;
  door.baud = 0;
  door.init_string[0] = '\0';
  door.answer_string[0] = '\0';
  door.scratch = door.scratch_text;
  door.time_warned = 10;
  door.lan = 0;
  door.sysop_security = 32000;
  door.is_sysop = 0;
  door.hot_keys[0] = '\0';
  door.multinode = 0;
  std::memset(door.status_marks, '*', sizeof door.status_marks);
  door.help_shown = 0;
  door.chat_state = 0;
  door.input_background = -1;
  set_text(door.crlf, "\r\n");
  std::memset(door.status_text, ' ', 80);
  door.status_text[80] = '\0';
  door.lock_baud = 0;
  door.params[0] = '\0';
  door.config_path[0] = '\0';
}
