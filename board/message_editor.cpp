#include "board/message_editor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "board/board_file.h"
#include "board/board_reader.h"
#include "board/board_session.h"
#include "board/board_values.h"
#include "board/editor_menu.h"
#include "board/save_message.h"
#include "door/door_input.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/text_util.h"
#include "platform/sysop_messages.h"
#include "text/text_display.h"

namespace {

constexpr int32_t new_message_lines = 99;
constexpr std::size_t line_length = 74;
constexpr std::size_t search_length = 60;
// A reflowed line breaks at the last blank from here up to line_length, else it is cut here.
constexpr std::size_t reflow_cut = 60;

struct EditorState {
  int32_t line_limit = new_message_lines;
  int32_t current_line = 0;
  bool menu_mode = false;
  bool insert_mode = false;
  uint8_t blank_count = 0;
  std::string prefill;
  bool ended = false;
};

// Runs close_copy_files when the scope is left, by return or by the end of the program.
struct CopyFilesClosed {
  CopyFilesClosed() = default;
  CopyFilesClosed(const CopyFilesClosed&) = delete;
  CopyFilesClosed& operator=(const CopyFilesClosed&) = delete;
  ~CopyFilesClosed() { close_copy_files(); }
};

enum class Command { none, save, menu, help, abort, cont, messages, list, insert, replace, remove };

File& work() { return board_session.copy_files.second; }

void print_number(int32_t number) { door_print(std::to_string(number)); }

// A line number right-aligned in two columns.
void print_line_number(int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%2d", static_cast<int>(number));
  door_print(text);
}

// The text in colour 12, then a wait for any key.
void wait_key_on(const char* text) {
  door_color(12);
  door_print(text);
  door_color(11);
  door_input(0, nullptr);
}

std::string answer_of(int max_len, const char* initial) { return door_input(max_len, initial); }

// A line number from `low` to `high`; 0 when the answer is empty or not a number.
int32_t ask_line_number(int32_t low, int32_t high) {
  session.door.input_min = low;
  session.door.input_max = high;
  const std::string answer = answer_of(1, nullptr);
  if (answer.empty() || answer[0] < '0' || answer[0] > '9') return 0;
  const int32_t number = parse_number(answer);
  return number < low || number > high ? 0 : number;
}

// Text entry in a blue field.
std::string ask_in_field(int max_len, const char* initial) {
  session.door.input_background = 1;
  std::string answer = answer_of(max_len, initial);
  session.door.input_background = -1;
  return answer;
}

// Record `line` of the work file; false beyond its end.
bool read_work(int32_t line, BoardRecord& record) { return read_record(work(), line, record); }

std::string work_text(int32_t line) {
  BoardRecord record;
  if (!read_work(line, record) || is_work_end(record)) return {};
  return std::string(record_text(record));
}

// Writes record `line` of the work file; false, with the reason kept, when it did not go in whole.
bool put_work(int32_t line, const BoardRecord& record) {
  if (write_record(work(), line, record)) return true;
  board_session.editor.work_error = errno;
  return false;
}

bool write_work(int32_t line, std::string_view text) { return put_work(line, make_record(text)); }

bool write_work_end(int32_t line) { return put_work(line, work_end_record()); }

// A failed write, told at once to the caller and, on the same screen and beyond it, the sysop.
void tell_work_error(const std::string& what) {
  const std::string text =
      "Work file error! " + what + ": " + std::strerror(board_session.editor.work_error) + ".";
  door_print(session.door.crlf);
  door_color(12);
  door_print(text);
  door_print(session.door.crlf);
  sysop_note(text, SysopLevel::failure);
}

// The work file may no longer hold what was typed: the message can no longer be saved.
void work_lost_lines() {
  board_session.copy_files.work_damaged = true;
  tell_work_error("The message may have lost lines");
}

int32_t line_count() { return work_line_count(work()); }

// A fresh work file under a random name no other file has, locked for as long as it is open so
// that another node's start never takes it for one left behind; false when none can be made.
bool create_work_file() {
  // A name drawn free can be taken by another node before it is created, and a file just made
  // can be removed by another node's start before it is locked: draw again then, a bounded
  // number of times.
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = draw_work_file_name();
    if (!work().open(name, OpenMode::create_new, 0600)) {
      const int error = errno;
      if (file_exists(name)) continue;
      sysop_message("\nCan not create the work file " + name + ": " + std::strerror(error) + "\n");
      return false;
    }
    // Where the folder takes no locks at all, no start can remove the file either.
    const bool held = work().try_lock(0, 0) || (errno != EAGAIN && errno != EACCES);
    if (held && work().still_at(name)) {
      board_session.copy_files.work_name = std::move(name);
      return true;
    }
    work().close();
  }
  return false;
}

// Copies the body of message `number` into the work file and remembers where it came from;
// false when the board has no such message.
bool load_message(int32_t number) {
  File& board_file = board_session.copy_files.board;
  const MessageLocation message = find_message(board_file, number);
  if (!message.found) return false;
  RecordReader body(board_file, message.first_body);
  BoardRecord record;
  bool written = true;
  for (int32_t line = 1; written && line <= message.lines && body.next(record); ++line) {
    written = put_work(line, record);
  }
  board_session.loaded_message = loaded_from(message);
  if (!written) work_lost_lines();
  return true;
}

Command command_of(std::string_view text) {
  static constexpr std::pair<std::string_view, Command> words[] = {
      {"/S", Command::save},   {"/E", Command::menu},   {"/HELP", Command::help},
      {"/A", Command::abort},  {"/C", Command::cont},   {"/M", Command::messages},
      {"/L", Command::list},   {"/I", Command::insert}, {"/R", Command::replace},
      {"/D", Command::remove},
  };
  if (text.empty() || text[0] != '/') return Command::none;
  const std::string word = upper_case(text);
  for (const auto& [typed, command] : words) {
    if (word == typed) return command;
  }
  return Command::none;
}

void time_warnings() {
  if (session.door.minutes_left <= 5 && session.door.time_warned > 5) {
    door_color(12);
    door_print("You have less than 5 minutes of time remaining!");
    door_print(session.door.crlf);
    session.door.time_warned = 5;
  }
  if (session.door.minutes_left <= 2 && session.door.time_warned > 2) {
    door_color(12);
    door_print("You have less than 2 minutes of time remaining!");
    door_print(session.door.crlf);
    session.door.time_warned = 2;
  }
}

enum class Stored { whole, not_stored, damaged };

// Moves the records from `line` up to and including the end marker one record down, the last
// one first, freeing record `line`. Only the first move takes new room, so a full disk stops it
// before anything has moved.
Stored open_gap(int32_t line) {
  const int32_t end = line_count() + 1;
  BoardRecord record;
  for (int32_t r = end; r >= line; --r) {
    if (read_work(r, record) && !put_work(r + 1, record)) {
      return r == end ? Stored::not_stored : Stored::damaged;
    }
  }
  return Stored::whole;
}

// Puts a typed line into the work file, in insert mode before the current line.
Stored store_line(const EditorState& s, std::string_view text) {
  if (s.insert_mode) {
    const Stored gap = open_gap(s.current_line);
    if (gap != Stored::whole) return gap;
  }
  if (write_work(s.current_line, text)) return Stored::whole;
  return s.insert_mode ? Stored::damaged : Stored::not_stored;
}

// The line was not taken: the caller is told, and the same line is asked for again with what
// was typed already in it, so nothing typed is lost and Enter tries again.
void ask_line_again(EditorState& s, const std::string& text) {
  tell_work_error("Line " + std::to_string(s.current_line) + " was not stored");
  s.current_line -= 1;
  s.prefill = text;
}

void run_command(EditorState& s, Command command);

// One numbered line: the limit, the banners, the prompt and what was typed.
void line_step(EditorState& s) {
  s.current_line += 1;
  std::string text;
  const bool prompted =
      !(s.current_line > s.line_limit || (s.insert_mode && line_count() >= s.line_limit));
  if (!prompted) {
    door_print(session.door.crlf);
    door_color(12);
    door_print("You have used all available lines!");
    door_print(session.door.crlf);
    text = "/E";
  } else {
    if (s.insert_mode) {
      door_color(9);
      door_print("          <<INSERT MODE>> type /I on a blank line to exit insert mode.");
      door_print(session.door.crlf);
    }
    time_warnings();
    door_color(10);
    print_line_number(s.current_line);
    door_print(") ");
    door_color(11);
    session.door.word_wrap = 1;
    text =
        answer_of(static_cast<int>(line_length), s.prefill.empty() ? nullptr : s.prefill.c_str());
  }
  s.prefill.clear();

  if (text.empty()) {
    s.blank_count = static_cast<uint8_t>(s.blank_count + 1);
  } else {
    s.blank_count = 0;
  }
  if (s.blank_count > 2) {
    door_color(13);
    door_print("     (hint: enter /E on a blank line to edit your message or /S to save it)");
    door_print(session.door.crlf);
    s.blank_count = 0;
  }

  const Command command = command_of(text);
  if (command == Command::none) {
    const Stored stored = store_line(s, text);
    if (stored == Stored::not_stored) ask_line_again(s, text);
    if (stored == Stored::damaged) work_lost_lines();
    return;
  }
  // The message ends just before the line on which the command was typed. A command that
  // cannot end it there does not run: the caller is asked for the line again, or, at the line
  // limit where nothing was typed, gets the menu with a message that can no longer be saved.
  if (!s.insert_mode && !write_work_end(s.current_line)) {
    if (prompted) {
      ask_line_again(s, text);
      return;
    }
    work_lost_lines();
    s.menu_mode = true;
    return;
  }
  s.menu_mode = true;
  run_command(s, command);
}

void continue_lines(EditorState& s) {
  s.menu_mode = false;
  const int32_t c = s.current_line;
  if (s.insert_mode) {
    s.current_line = c - 1;
  } else if (c >= 2) {
    s.current_line = c - 2;
    s.prefill = work_text(c - 1);
  } else {
    s.current_line = 0;
  }
  door_print(session.door.crlf);
}

void abort_message(EditorState& s) {
  door_color(12);
  door_print(session.door.crlf);
  door_print("Abort this message?(y/N) - ");
  door_color(11);
  set_text(session.door.hot_keys, "yn");
  const std::string answer = answer_of(1, nullptr);
  if (upper_case(answer) == "Y") s.ended = true;
}

void list_message() {
  door_cls(0);
  door_print(session.door.crlf);
  int page = 4;
  BoardRecord record;
  for (int32_t line = 1; read_work(line, record) && !is_work_end(record); ++line) {
    door_color(10);
    print_line_number(line);
    door_print(") ");
    door_color(11);
    door_print(std::string(record_text(record)));
    door_print(session.door.crlf);
    if (++page < 20) continue;
    page = 0;
    door_print("Press <ENTER> to continue or <Q>uit - ");
    session.door.no_enter_echo = 1;
    const std::string answer = answer_of(1, nullptr);
    session.door.no_enter_echo = 0;
    for (std::size_t i = 0; i < 38 + answer.size(); ++i) door_print("\b \b");
    if (upper_case(answer) == "Q") break;
  }
}

void insert_lines(EditorState& s) {
  if (s.insert_mode) {
    s.insert_mode = false;
    door_print(session.door.crlf);
    s.current_line = line_count() + 1;
    return;
  }
  if (s.current_line > s.line_limit) {
    wait_key_on("You have used all available lines! Can not insert. Press <ENTER> - ");
    return;
  }
  const int32_t lines = line_count();
  if (lines == 0) {
    wait_key_on("Message is empty! Can not insert line. Press <ENTER> - ");
    return;
  }
  door_color(14);
  door_print("Insert before which line# (1 to ");
  print_number(lines + 1);
  door_print(" or <ENTER> to quit) - ");
  door_color(11);
  const int32_t before = ask_line_number(1, lines + 1);
  if (before == 0) return;
  s.insert_mode = true;
  s.menu_mode = false;
  s.current_line = before - 1;
  door_print(session.door.crlf);
}

// Splits an over-long line at its last blank from the reflow cut up to the line length, the
// blank dropped; without one there, the line is cut at the reflow cut.
std::pair<std::string, std::string> split_line(const std::string& text) {
  for (std::size_t k = line_length; k > reflow_cut; --k) {
    if (text[k] == ' ') return {text.substr(0, k), text.substr(k + 1)};
  }
  return {text.substr(0, reflow_cut), text.substr(reflow_cut)};
}

// Stores `text` as line `line`, its overflow flowing into the following lines and at the end
// into new lines, never beyond the line limit.
void store_reflowed(EditorState& s, int32_t line, std::string text) {
  s.insert_mode = false;
  int32_t end = line_count() + 1;
  bool dropped = false;
  bool written = true;
  while (text.size() > line_length) {
    auto [first, rest] = split_line(text);
    written = write_work(line, first) && written;
    ++line;
    if (line < end) {
      text = rest + " " + work_text(line);
      continue;
    }
    if (line > s.line_limit) {
      dropped = true;
      break;
    }
    end = line + 1;
    text = std::move(rest);
  }
  if (!dropped) written = write_work(line, text) && written;
  written = write_work_end(end) && written;
  s.current_line = end;
  if (!written) work_lost_lines();
}

void replace_text(EditorState& s) {
  const int32_t lines = line_count();
  if (lines == 0) {
    wait_key_on("Message is empty! Can not replace text. Press <ENTER> - ");
    return;
  }
  door_color(14);
  door_print(session.door.crlf);
  door_print("Replace text in which line# (1 to ");
  print_number(lines);
  door_print(" or <ENTER> to quit) - ");
  door_color(11);
  const int32_t line = ask_line_number(1, lines);
  if (line == 0) return;
  const std::string original = work_text(line);

  std::string changed;
  for (;;) {
    door_color(14);
    door_print(session.door.crlf);
    door_print("Enter the text that you want removed (case sensitive) or /E to edit at end.");
    door_print(session.door.crlf);
    door_color(10);
    door_print("Org> ");
    door_color(11);
    door_print(original);
    door_color(10);
    door_print(session.door.crlf);
    door_print("Get> ");
    door_color(11);
    const std::string removed = ask_in_field(static_cast<int>(search_length), nullptr);
    if (removed.empty()) return;
    if (upper_case(removed) == "/E") {
      door_print(session.door.crlf);
      door_color(10);
      door_print("    |--------|---------|---------|---------|---------|---------|---------|-----");
      door_print(session.door.crlf);
      door_color(10);
      print_line_number(line);
      door_print(") ");
      door_color(11);
      changed = ask_in_field(static_cast<int>(line_length), original.c_str());
      break;
    }
    const std::size_t at = original.find(removed);
    if (at == std::string::npos) {
      door_color(12);
      door_print(session.door.crlf);
      door_print(" The text you entered was not found - Be sure to enter the text exactly as");
      door_print(session.door.crlf);
      door_print(" it is written on the line number you selected.  (match is case sensitive)");
      door_print(session.door.crlf);
      continue;
    }
    door_color(14);
    door_print(session.door.crlf);
    door_print("Enter the text that you want to replace it with.");
    door_print(session.door.crlf);
    door_color(10);
    door_print("Rpl> ");
    door_color(11);
    const std::string replacement = ask_in_field(static_cast<int>(search_length), nullptr);
    changed = original.substr(0, at) + replacement + original.substr(at + removed.size());
    break;
  }
  store_reflowed(s, line, std::move(changed));
}

void delete_lines(EditorState& s) {
  const int32_t lines = line_count();
  if (lines == 0) {
    wait_key_on("Message is empty! Can not delete lines. Press <ENTER> - ");
    return;
  }
  door_color(14);
  door_print("Begin deleting at which line# (1 to ");
  print_number(lines);
  door_print(" or <ENTER> to quit) - ");
  door_color(11);
  const int32_t first = ask_line_number(1, lines);
  if (first == 0) return;
  door_color(14);
  door_print("Enter the last line# to delete (");
  print_number(first);
  door_print(" to ");
  print_number(lines);
  door_print(" or <ENTER> for one line) - ");
  door_color(11);
  int32_t last = ask_line_number(first, lines);
  if (last == 0) last = first;

  s.insert_mode = false;
  int32_t to = first;
  BoardRecord record;
  bool written = true;
  for (int32_t from = last + 1;; ++from, ++to) {
    if (!read_work(from, record)) {
      written = write_work_end(to) && written;
      break;
    }
    written = put_work(to, record) && written;
    if (is_work_end(record)) break;
  }
  s.current_line = to;
  if (!written) work_lost_lines();
}

void command_menu(EditorState& s) {
  door_color(15);
  show_editor_menu_box();
  if (s.insert_mode) {
    door_color(9);
    door_print("                 <<INSERT MODE>> Enter \"I\" to exit insert mode.");
    door_print(session.door.crlf);
  }
  door_color(14);
  door_print("                        Enter a command (or <");
  door_color(11);
  door_print("H");
  door_color(14);
  door_print(">elp) - ");
  door_color(11);
  set_text(session.door.hot_keys, "saclirdqmh");
  const std::string key = upper_case(answer_of(1, nullptr));
  static constexpr std::pair<char, Command> keys[] = {
      {'S', Command::save},   {'A', Command::abort},    {'C', Command::cont},
      {'L', Command::list},   {'I', Command::insert},   {'R', Command::replace},
      {'D', Command::remove}, {'M', Command::messages}, {'H', Command::help},
  };
  if (key.size() != 1) return;
  for (const auto& [letter, command] : keys) {
    if (key[0] == letter) run_command(s, command);
  }
}

void run_command(EditorState& s, Command command) {
  switch (command) {
    case Command::none:
    case Command::menu:
      break;
    case Command::save:
      if (save_message() == SaveResult::saved) s.ended = true;
      break;
    case Command::abort:
      abort_message(s);
      break;
    case Command::cont:
      continue_lines(s);
      break;
    case Command::messages:
      door_print(session.door.crlf);
      door_print(session.door.crlf);
      board_reader("wscrib.brd", reader_search);
      break;
    case Command::list:
      list_message();
      break;
    case Command::insert:
      insert_lines(s);
      break;
    case Command::replace:
      replace_text(s);
      break;
    case Command::remove:
      delete_lines(s);
      break;
    case Command::help:
      door_print(session.door.crlf);
      door_print(session.door.crlf);
      text_display("wschelp.txt", display_plain);
      break;
  }
}

}  // namespace

void message_editor() {
  if (!file_exists(board_file_name)) {
    File created;
    if (!open_fixed_file(created, board_file_name, OpenMode::append)) return;
  }
  if (!open_fixed_file(board_session.copy_files.board, board_file_name, OpenMode::read_write))
    return;
  // However the editor ends, the session ending inside it included (a hang-up, a watchdog, the
  // sysop's quit, a fatal error, a signal), its files are closed and the work file removed.
  const CopyFilesClosed closed;
  if (!create_work_file()) return;

  EditorState s;
  board_session.copy_files.work_damaged = false;
  board_session.loaded_message = LoadedMessage{};
  if (board_session.values.edit_message > 0 && load_message(board_session.values.edit_message)) {
    s.line_limit = board_session.loaded_message.lines;
    s.current_line = board_session.loaded_message.lines + 1;
  }
  // A new message's work file is empty without its end marker as well; a loaded one is not.
  if (!write_work_end(board_session.loaded_message.lines + 1)) {
    if (board_session.loaded_message.lines > 0) {
      work_lost_lines();
    } else {
      tell_work_error("The work file could not be started");
    }
  }

  door_cls(0);
  door_color(15);
  if (board_session.values.edit_message > 0) {
    door_print("                 Message has been loaded for editing.");
    s.menu_mode = true;
  } else {
    door_print("        <<On a blank line, enter /S to save or /E to edit (or /HELP)>>");
  }
  door_print(session.door.crlf);
  door_color(10);
  door_print("                           You have ");
  print_number(session.door.minutes_left);
  door_print(" minutes left.");
  door_print(session.door.crlf);
  door_print(session.door.crlf);

  while (!s.ended) {
    if (s.menu_mode) {
      command_menu(s);
    } else {
      line_step(s);
    }
  }
}
