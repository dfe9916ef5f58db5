// The program's course: the start of the run in its fixed order, then the main menu, whose
// commands hand over to the reader, the editor, the text display and the sysop's tools. The
// caller's last-read mark only ever moves on here, after a reading.
#include "program/program_flow.h"

#include <string>

#include "board/board_file.h"
#include "board/board_reader.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/message_editor.h"
#include "board/save_message.h"
#include "board/sysop_tools.h"
#include "board/users.h"
#include "door/call_log.h"
#include "door/charset_select.h"
#include "door/door_input.h"
#include "door/door_startup.h"
#include "door/node_console.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/sysop_messages.h"
#include "program/menu_screens.h"
#include "text/text_display.h"

namespace {

constexpr int32_t local_minutes = 45;

// One key from door_input, upper-cased; 0 for an empty answer.
char one_key() {
  const char* answer = door_input(1, nullptr);
  return upper_char(answer[0]);
}

// Lines on the board, opening (and so creating) the file the way the size questions need it.
// False when it cannot be opened.
bool board_line_count(int64_t& count) {
  File file;
  if (!open_fixed_file(file, board_file_name, OpenMode::append)) return false;
  count = record_count(file);
  return true;
}

// The number after a key: blanks skipped, then read like atoi.
int32_t number_after(const std::string& line, std::size_t from) {
  while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
  return parse_number(std::string_view(line).substr(from));
}

void read_board(int32_t start) {
  node_activity_set(NodeActivity::reading);
  door_cls(0);
  door_color(15);
  after_reading(board_reader(board_file_name, start));
}

void read_new_messages() {
  node_activity_set(NodeActivity::reading);
  door_cls(0);
  door_color(15);
  // Another node may have moved the mark since the login.
  user_read_again();
  after_reading(board_reader(board_file_name, board_session.users.record.last_read));
}

void go_to_line() {
  int64_t count = 0;
  if (!board_line_count(count)) return;
  door_color(14);
  door_print(session.door.crlf);
  door_print("Go to what line number?(1 - " + std::to_string(count) + " or <Q>uit) - ");
  session.door.input_max = static_cast<int32_t>(count);
  session.door.input_min = 1;
  door_color(11);
  const std::string answer = upper_case(door_input(1, nullptr));
  if (!answer.empty() && answer[0] == 'Q') return;
  node_activity_set(NodeActivity::reading);
  door_cls(0);
  after_reading(board_reader(board_file_name, parse_number(answer)));
}

void search_board() {
  node_activity_set(NodeActivity::searching);
  door_cls(0);
  door_color(15);
  board_reader(board_file_name, reader_search);
}

void show_instructions() {
  node_activity_set(NodeActivity::instructions);
  door_cls(0);
  door_color(15);
  text_display("wscins", display_plain);
}

void write_message() {
  node_activity_set(NodeActivity::writing);
  board_session.values.edit_message = 0;
  message_editor();
}

}  // namespace

void settle_session_time() {
  // No drop file gave the caller an allowance (a local run, a caller the door answered itself):
  // the local rule applies.
  if ((session.door.local || session.door.wait_for_callers || session.door.password_login) &&
      session.door.minutes_left <= 2) {
    session.door.minutes_left = local_minutes;
    session.door.limit_ticks = local_minutes * ticks_per_minute;
  }
}

void read_board_keys() {
  File file;
  if (!file.open(session.door.config_path, OpenMode::read)) {
    sysop_fail(std::string("\nCan not open configuration file: ") + session.door.config_path + "\n",
               2);
  }
  std::string line;
  while (file.read_line(line, board_key_piece)) board_key_apply_line(line);
}

std::string_view board_key_apply_line(std::string_view raw) {
  std::string line = upper_case(raw);
  if (const std::size_t quote = line.find('\''); quote != std::string::npos) line.resize(quote);
  if (line.find("SAVEOLD") != std::string::npos) {
    board_session.values.save_old = 1;
    return "SAVEOLD";
  }
  if (const std::size_t at = line.find("RESETLINE:"); at != std::string::npos) {
    board_session.values.reset_line = number_after(line, at + 10);
    return "RESETLINE:";
  }
  return {};
}

void program_start(const CommandLine& command) {
  board_session.values = BoardValues{};
  board_session.copy_files.work_name.clear();
  door_startup(command);
  finish_cut_off_write();
  // Work files of nodes that were killed or crashed would stay for ever.
  sweep_work_files();
  settle_session_time();
  call_log_start();
  bool answered_probe = false;
  if (!session.door.ansi) {
    session.door.ansi = static_cast<uint8_t>(door_detect_ansi());
    answered_probe = session.door.ansi != 0;
  }
  caller_charset_settle(answered_probe);
  door_cls(0);
  read_board_keys();
  show_title_box();
  door_cls(0);
  node_activity_set(NodeActivity::logging_in);
  user_login();
  node_activity_set(NodeActivity::introduction);
  text_display("wscintro", display_plain);
}

bool main_menu_command() {
  node_activity_set(NodeActivity::menu);
  board_session.values.edit_message = 0;
  door_cls(0);
  show_main_menu_box();
  door_color(14);
  door_print("                               Enter a command - ");
  set_text(session.door.hot_keys, session.door.is_sysop ? "reigswnmc" : "reigswn");
  door_color(11);
  switch (one_key()) {
    case 'R':
      read_board(0);
      break;
    case 'N':
      read_new_messages();
      break;
    case 'G':
      go_to_line();
      break;
    case 'S':
      search_board();
      break;
    case 'W':
      write_message();
      break;
    case 'I':
      show_instructions();
      break;
    case 'E':
      return false;
    // The hot keys already keep these from other callers; the rights are checked again here so
    // that no path reaches the sysop's tools without them.
    case 'M':
      node_activity_set(NodeActivity::sysop_tools);
      if (session.door.is_sysop) sysop_edit_message();
      break;
    case 'C':
      node_activity_set(NodeActivity::sysop_tools);
      if (session.door.is_sysop) sysop_copy_message();
      break;
    default:
      break;
  }
  return true;
}

void main_menu_loop() {
  while (main_menu_command()) {
  }
  call_log_end_reason("logoff");
  program_exit(0);
}

void after_reading(int32_t result) {
  if (result > board_session.users.record.last_read) {
    int64_t count = 0;
    if (!board_line_count(count)) return;
    board_session.users.record.last_read = last_read_within(result, count);
    user_write_back();
  }
  door_color(12);
  door_print("End of file.");
  door_color(14);
  door_print("  Write to the board? (y/N) - ");
  door_color(11);
  if (one_key() == 'Y') write_message();
}

void program_flow(const CommandLine& command) {
  program_start(command);
  main_menu_loop();
}
