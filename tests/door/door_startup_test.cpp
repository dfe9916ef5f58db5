/*
 * Starts the door program from a command line, a configuration file and a drop file in a temporary
 * folder, then checks the session record, the local screen, the serial line or socket and the exit
 * code. Single steps come first (one configuration line, one file, one drop file), then
 * door_startup as a whole, then its two halves: door_startup_read, which fills the record and
 * returns a plan, and door_startup_apply, which carries the plan out. The session record, tick
 * timer, exit routine and console belong to the whole process and not to a test. Loops that start
 * the door several times therefore call fresh_door, tick_timer_hook(0) and session.reset() before
 * each round, in that order.
 */
#include "door/door_startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "door/command_line.h"
#include "door/fresh_door.h"
#include "door/local_screen.h"
#include "door/node_console.h"
#include "door/session.h"
#include "door/text_util.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/descriptor_reads.h"
#include "platform/node_socket.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/sysop_messages.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"
#include "platform/testing/temp_dir.h"

namespace {

// The session as the program finds it when it starts: all zero, timer not hooked.
class StartupTest : public ::testing::Test {
 protected:
  // The record and the timer outlive a test, so they are cleared on both sides of it: here against
  // whatever ran before, in TearDown for whatever comes next.
  void SetUp() override {
    fresh_door();
    tick_timer_hook(0);
    session.reset();
  }
  void TearDown() override {
    // A start that gets far enough registers a closing routine. A test that ends without running
    // it would otherwise hand it on to the next test that calls run_exit_routine.
    set_exit_routine(nullptr);
    tick_timer_hook(0);
    session.reset();
  }

  // Runs door_startup with `args` after the program name; the exit code, or -1 when it
  // returned. Like main, it does not run the exit routine: tests do that themselves.
  int start(const std::vector<std::string>& args) {
    // This vector owns the text that argv points into. It has to be complete before the first
    // pointer is taken, because a later insertion could move the strings and leave the pointers
    // dangling.
    std::vector<std::string> words{"wallscrib"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // As in a real main, a null pointer follows the last argument. The count passed below is that
    // of the words, so the null is not counted.
    argv.push_back(nullptr);
    try {
      door_startup(parse_command_line(static_cast<int>(words.size()), argv.data()));
    } catch (const ProgramExit& end) {
      // A startup that ends the program arrives here as an exception, which lets the test process
      // go on and look at what was left behind.
      return end.code;
    }
    // No failure tested here exits with -1 (they exit with 1), so the value can stand for a
    // startup that came through.
    return -1;
  }

  // What `text` written from the top left corner leaves on the screen, a line longer than the
  // screen going on in the next row, and where the cursor ends (0-based row and column).
  static void expect_screen_shows(std::string_view text) {
    // One empty line is there from the start, so back() is valid for the first character, and an
    // empty text gives the cursor position 0, 0.
    std::vector<std::string> lines{""};
    for (const char c : text) {
      if (c == '\n') {
        lines.emplace_back();
        continue;
      }
      // The new row begins with the first character that no longer fits, not with the one that
      // fills the row. A row filled exactly and followed by a line end therefore gives one row and
      // no blank one after it.
      if (lines.back().size() == TextScreen::columns) lines.emplace_back();
      lines.back() += c;
    }
    // The cursor is worked out before the blanks are trimmed, since blanks move it too. "\nCan not
    // wait for callers. Port or Baud set at 0.  " leaves it in row 1, column 50, although the row
    // is compared as 48 characters.
    const int row = static_cast<int>(lines.size()) - 1;
    const int column = static_cast<int>(lines.back().size());
    // For a line of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole line
    // is erased. Empty lines at the end are then dropped, which brings the list into the form
    // screen_lines gives: an empty list for a blank screen.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    EXPECT_EQ(screen_lines(), lines);
    EXPECT_EQ(console_screen().cursor_row(), row);
    EXPECT_EQ(console_screen().cursor_column(), column);
  }

  // Searches row by row, so a text that wraps into the next row is not found. It suits short texts
  // that start near the left edge, such as the goodbye.
  static bool screen_contains(std::string_view text) {
    for (int row = 0; row < TextScreen::rows; ++row) {
      if (console_screen().row_text(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The door's pauses are read from this clock. The three members are built before SetUp and
  // destroyed in reverse order after TearDown, so they are in place whenever the door's code runs.
  FakeClock clock;
  // Files written here are opened by bare names such as door.cfg, so this folder is also the
  // working folder of the test.
  TempDir dir;
  // Takes the place of the COM ports: it records which port was opened, with what parameters and
  // what was sent, and it can refuse to open or answer like a modem.
  FakeSerialLine line;
};

// The configuration fields one line can change, with their start values.
struct ConfigFields {
  // These start values have to agree with what door_start_values sets, because the expected result
  // of a configuration line is built from them.
  int32_t sysop_security = 32000;
  std::string named_sysop;
  std::string drop_path;
  std::string log_path;
  std::string answer;
  std::string init;
  // Sixteen bits wide, which shows in the results: PORT:65537 comes out as 65537 - 65536 = 1,
  // while PORT:-1 stays -1.
  int16_t com_port = 0;
  int32_t lock_baud = 0;
  int32_t baud = 0;
  std::string params;
  uint8_t local = 0;
  uint8_t wfc = 0;
  uint8_t multinode = 0;
  uint8_t lan = 0;

  // Compares all the fields, so a line that sets the right field but disturbs another one fails as
  // well.
  bool operator==(const ConfigFields&) const = default;
};

// The drop file's path comes in as an argument because config_apply_line hands it back through its
// own parameter and not in the session record. The texts are copied into strings, so the result
// does not change with the record.
ConfigFields fields_now(const std::string& drop_path) {
  ConfigFields now;
  now.sysop_security = session.door.sysop_security;
  now.named_sysop = session.door.named_sysop;
  now.drop_path = drop_path;
  now.log_path = session.call_log.file_path;
  now.answer = session.door.answer_string;
  now.init = session.door.init_string;
  now.com_port = session.door.com_port;
  now.lock_baud = session.door.lock_baud;
  now.baud = session.door.baud;
  now.params = session.door.params;
  now.local = session.door.local;
  now.wfc = session.door.wait_for_callers;
  now.multinode = session.door.multinode;
  now.lan = session.door.lan;
  return now;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConfigFields; without it a failure would print raw bytes. The flags are widened to int because a
// uint8_t is streamed as a character, and 1 would appear as a control code.
void PrintTo(const ConfigFields& f, std::ostream* os) {
  *os << "{sysop " << f.sysop_security << ", named sysop '" << f.named_sysop << "', drop '"
      << f.drop_path << "', log '" << f.log_path << "', answer '" << f.answer << "', init '"
      << f.init << "', port " << f.com_port << ", lockbaud " << f.lock_baud << ", baud " << f.baud
      << ", params '" << f.params << "', local " << int{f.local} << ", wfc " << int{f.wfc}
      << ", multinode " << int{f.multinode} << ", lan " << int{f.lan} << "}";
}

// The change is applied to a fresh set of start values, so a case names only what its line alters.
// An empty function says that the line must alter nothing.
struct ConfigCase {
  std::string line;
  std::function<void(ConfigFields&)> change;
};

// Feeds single lines to config_apply_line and compares the whole set of fields. Between them the
// cases fix how keys are found (any case, blanks ignored, anywhere in the line), which key wins
// when a line holds several, and how values are cut or limited.
TEST_F(StartupTest, ConfigurationLines) {
  // Both texts are longer than their fields: of 30 letters the answer string keeps 19, of 100
  // letters the init string keeps 79. Their lines also have no line end, which must not matter.
  const std::string long_answer(30, 'A');
  const std::string long_init(100, 'B');
  // Numbers are read up to the first character that is no digit: -5x gives -5 and abc gives 0. A
  // security level too large for 32 bits stops at INT32_MAX. SYSOPSECURITY is looked for before
  // SYSOP, so "SYSOP: Bob SYSOPSECURITY: 7" sets the level and no name; likewise LOCKBAUD:9600
  // leaves baud alone. An apostrophe ends the line's content: "LAN' off for now" still holds LAN,
  // "LA'N" only LA.
  const ConfigCase cases[] = {
      {"SYSOPSECURITY: 100\r\n", [](ConfigFields& f) { f.sysop_security = 100; }},
      {"SYSOP SECURITY: 100\r\n", [](ConfigFields& f) { f.sysop_security = 100; }},
      {"sysopsecurity:-5x\n", [](ConfigFields& f) { f.sysop_security = -5; }},
      {"SYSOPSECURITY:abc\n", [](ConfigFields& f) { f.sysop_security = 0; }},
      {"SYSOPSECURITY:99999999999\n", [](ConfigFields& f) { f.sysop_security = INT32_MAX; }},
      // The sysop's name keeps one blank between its words; a name holding a later key (ALAN
      // holds LAN, ORLANDO LOCAL holds LOCAL) is still a name.
      {"SYSOP: John Smith\r\n", [](ConfigFields& f) { f.named_sysop = "JOHN SMITH"; }},
      {"sysop:  Ann   de\tVries  ' our sysop\n",
       [](ConfigFields& f) { f.named_sysop = "ANN DE VRIES"; }},
      {"SYS OP : Bob\n", [](ConfigFields& f) { f.named_sysop = "BOB"; }},
      {"SYSOP: Alan\n", [](ConfigFields& f) { f.named_sysop = "ALAN"; }},
      {"SYSOP: Orlando Local\n", [](ConfigFields& f) { f.named_sysop = "ORLANDO LOCAL"; }},
      {"SYSOP: " + std::string(70, 'q') + "\n",
       [](ConfigFields& f) { f.named_sysop = std::string(63, 'Q'); }},
      {"SYSOP:\n", [](ConfigFields&) {}},
      {"SYSOPSECURITY: 7 SYSOP: Bob\n", [](ConfigFields& f) { f.sysop_security = 7; }},
      {"SYSOP: Bob SYSOPSECURITY: 7\n", [](ConfigFields& f) { f.sysop_security = 7; }},
      {"DORINFO: /bbs/node1/dorinfo1.def\r\n",
       [](ConfigFields& f) { f.drop_path = "/bbs/node1/dorinfo1.def"; }},
      {"dorinfo:DORINFO2.DEF 'node 2\n", [](ConfigFields& f) { f.drop_path = "DORINFO2.DEF"; }},
      // The call log's path keeps its case; words of other keys in it (alan holds LAN, LOCAL)
      // are part of the path.
      {"LOG: /var/log/Wallscrib/calls.log\n",
       [](ConfigFields& f) { f.log_path = "/var/log/Wallscrib/calls.log"; }},
      {"log:/home/alan/LOCAL.log ' every call\r\n",
       [](ConfigFields& f) { f.log_path = "/home/alan/LOCAL.log"; }},
      {"ANSWERSTRING: ata\n", [](ConfigFields& f) { f.answer = "ATA"; }},
      {"ANSWERSTRING:" + long_answer, [](ConfigFields& f) { f.answer = std::string(19, 'A'); }},
      {"INITSTRING: ATZ ' reset\r\n", [](ConfigFields& f) { f.init = "ATZ"; }},
      {"initstring:at&f\n", [](ConfigFields& f) { f.init = "AT&F"; }},
      {"INITSTRING:" + long_init, [](ConfigFields& f) { f.init = std::string(79, 'B'); }},
      {"PORT: 2\n", [](ConfigFields& f) { f.com_port = 2; }},
      {"PORT:65537\n", [](ConfigFields& f) { f.com_port = 1; }},
      {"PORT:-1\n", [](ConfigFields& f) { f.com_port = -1; }},
      {"LOCKBAUD:19200\n", [](ConfigFields& f) { f.lock_baud = 19200; }},
      {"BAUD: 2400\n", [](ConfigFields& f) { f.baud = 2400; }},
      {"PARAMS:e71\n", [](ConfigFields& f) { f.params = "E71"; }},
      {"PARAMS:N812\n", [](ConfigFields& f) { f.params = "N81"; }},
      {"LOCAL\n", [](ConfigFields& f) { f.local = 1; }},
      {"WFC\n", [](ConfigFields& f) { f.wfc = 1; }},
      {"MULTINODE\n", [](ConfigFields& f) { f.multinode = 1; }},
      {"LAN\n", [](ConfigFields& f) { f.lan = 1; }},
      // A key found anywhere in the line counts, even inside another word.
      {"PLAN\n", [](ConfigFields& f) { f.lan = 1; }},
      {"ourwfcline\n", [](ConfigFields& f) { f.wfc = 1; }},
      // The first key of the table's order takes the line; no later key is looked for.
      {"MULTINODE LAN\n", [](ConfigFields& f) { f.multinode = 1; }},
      {"LOCAL WFC\n", [](ConfigFields& f) { f.local = 1; }},
      {"WFC PORT:1\n", [](ConfigFields& f) { f.com_port = 1; }},
      {"BAUD:2400 LOCAL\n", [](ConfigFields& f) { f.baud = 2400; }},
      {"LOCKBAUD:9600\n", [](ConfigFields& f) { f.lock_baud = 9600; }},
      // Comments and lines without any key.
      {"' LOCAL\n", [](ConfigFields&) {}},
      {"LAN' off for now\n", [](ConfigFields& f) { f.lan = 1; }},
      {"LA'N\n", [](ConfigFields&) {}},
      {"\r\n", [](ConfigFields&) {}},
      {"SAVEOLD\n", [](ConfigFields&) {}},
      {"RESETLINE: 500\n", [](ConfigFields&) {}},
  };
  for (const ConfigCase& c : cases) {
    // door_start_values leaves the local flag as it finds it (see StartValues), so the reset has
    // to come first. Without it the LOCAL line would show up in the cases that follow it.
    session.reset();
    door_start_values();
    // Declared inside the loop, so a path from an earlier DORINFO line can not pass for the result
    // of this one.
    std::string drop_path;
    config_apply_line(c.line, drop_path);
    ConfigFields expected;
    c.change(expected);
    EXPECT_EQ(fields_now(drop_path), expected) << "line: " << c.line;
  }
}

TEST_F(StartupTest, ConfigurationFileIsReadIn198CharacterPieces) {
  door_start_values();
  // The first piece is all comment; the rest of the same line is read as a line of its own.
  const std::string long_line = "'" + std::string(197, 'x') + "LOCAL\n";
  // Exactly 198 characters before the line end: the key is in the first piece.
  const std::string full_piece = "BAUD:2400" + std::string(189, ' ') + "\n";
  dir.write_file("pieces.cfg", long_line + full_piece + "PORT:1\nMULTINODE\n");
  std::string drop_path;
  ASSERT_TRUE(config_read_file("pieces.cfg", drop_path));
  EXPECT_EQ(session.door.local, 1);
  EXPECT_EQ(session.door.baud, 2400);
  EXPECT_EQ(session.door.com_port, 1);
  EXPECT_EQ(session.door.multinode, 1);
  // A file that can not be opened is reported by the return value alone; ending the program over
  // it is left to the caller.
  EXPECT_FALSE(config_read_file("missing.cfg", drop_path));
}

// The drop file's fields after reading.
struct DropFields {
  std::string bbs_name;
  std::string sysop_name;
  int16_t com_port = 0;
  int32_t baud = 0;
  std::string speed_text;
  std::string user_name;
  std::string user_location;
  uint8_t ansi = 0;
  // Wider than the 16-bit level in a drop file, so a level above 32767 is seen as the negative
  // number it turns into.
  int32_t security = 0;
  int32_t minutes_left = 0;
  // The allowance in timer ticks, 1092 to the minute: 45 minutes give 49140.
  int32_t limit_ticks = 0;

  bool operator==(const DropFields&) const = default;
};

// The values are matched to the members by position. A new or moved field has to change in both
// places, since two swapped texts or two swapped numbers of one type would still compile.
DropFields drop_now() {
  return DropFields{session.door.bbs_name,      session.door.sysop_name, session.door.com_port,
                    session.door.baud,          session.door.speed_text, session.door.user_name,
                    session.door.user_location, session.door.ansi,       session.door.security,
                    session.door.minutes_left,  session.door.limit_ticks};
}

void PrintTo(const DropFields& f, std::ostream* os) {
  *os << "{bbs '" << f.bbs_name << "', sysop '" << f.sysop_name << "', port " << f.com_port
      << ", baud " << f.baud << ", speed '" << f.speed_text << "', user '" << f.user_name
      << "', location '" << f.user_location << "', ansi " << int{f.ansi} << ", security "
      << f.security << ", minutes " << f.minutes_left << ", ticks " << f.limit_ticks << "}";
}

// The last line gets its end as well. A test that wants a file without a final line end leaves
// that line out and appends its text by hand.
std::string drop_file(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(end);
  return text;
}

// A relative path of folders, made in the working folder, `length` characters long with the
// file name `name` at its end.
std::string deep_path(std::size_t length, const std::string& name) {
  // For length 150 and door.cfg the first room is 150 - 8 - 1 = 141, so one folder of 141 letters,
  // its slash and the name make 150. For 4095 characters there are 20 folders of 200 letters and a
  // last one of 66. Taking 200 whenever the room is above 250 leaves at least 50 for the next
  // folder, so no folder name ends up empty.
  std::string path;
  while (path.size() + name.size() < length) {
    const std::size_t room = length - name.size() - path.size() - 1;
    // Folder names stay within what one name may be; the last one fills the length exactly.
    path += std::string(room > 250 ? 200 : room, 'd') + "/";
    ::mkdir(path.c_str(), 0700);
  }
  // The result of mkdir is not looked at, because two long paths share their leading folders and
  // the second call finds them already there. A length no greater than that of the name gives the
  // bare name without a folder.
  return path + name;
}

// Writes a file at a path relative to the working folder, which may be too long to be put
// after the folder's own path.
void write_here(const std::string& path, const std::string& content) {
  // The stream is a temporary that closes at the end of this statement, so the content is in the
  // file when the function returns.
  std::ofstream(path, std::ios::binary) << content;
}

// A complete drop file of twelve lines. Its port is COM0, so a start with it becomes a local
// session and the path tests need no serial line.
const std::string a_drop_file = drop_file(
    {"BBS", "Ann", "Sysop", "COM0", "0 BAUD", "", "John", "Smith", "Leeds", "1", "10", "45"});

TEST_F(StartupTest, AnyPathLinuxTakesNamesTheConfigurationFileAndTheDropFile) {
  // PATH_MAX counts the terminating null, so PATH_MAX - 1 characters are the longest path Linux
  // opens. The shorter lengths show that no smaller limit lies in between, for the stored name or
  // for the DORINFO line.
  for (const std::size_t length : {std::size_t{100}, std::size_t{150}, std::size_t{PATH_MAX - 1}}) {
    SCOPED_TRACE(length);
    fresh_door();
    tick_timer_hook(0);
    session.reset();
    const std::string config_name = deep_path(length, "door.cfg");
    const std::string drop_name = deep_path(length, "DORINFO1.DEF");
    ASSERT_EQ(config_name.size(), length);
    // A drop-file path longer than a configuration line's piece: its line is read whole.
    write_here(config_name, "DORINFO: " + drop_name + " ' the node's drop file\nMULTINODE\n");
    write_here(drop_name, a_drop_file);
    ASSERT_EQ(start({config_name}), -1);
    EXPECT_EQ(std::string(session.door.config_path), config_name);
    EXPECT_EQ(std::string(session.door.user_name), "JOHN SMITH");
    // The digit in DORINFO1.DEF gives the node number, which must be found at the end of the path
    // however long the folders before it are.
    EXPECT_EQ(session.door.node_number, 1);
    EXPECT_EQ(session.door.multinode, 1);
    set_exit_routine(nullptr);
  }
}

TEST_F(StartupTest, APathIsNeverCutIntoTheNameOfAnotherFile) {
  // Drop files wait where the path would end if it were cut at the configuration line's first
  // piece, or at the longest path Linux takes.
  const std::string drop_name = deep_path(PATH_MAX - 1, "DORINFO1.DEF");
  // One character more than Linux accepts, so opening it has to fail. Cutting it by that one
  // character would give the name of the file that does exist.
  const std::string too_long = drop_name + "x";
  write_here(drop_name, a_drop_file);
  // A line cut at its first piece would keep config_piece - 8 characters of the path after the
  // key. With pieces of 198 that is 190 characters, which end inside the first folder's 200
  // letters, so this decoy lies directly in the working folder.
  write_here(too_long.substr(0, config_piece - std::string_view("DORINFO:").size()), a_drop_file);
  write_here("door.cfg", "DORINFO:" + too_long + "\n");
  std::vector<std::string> told;
  sysop_messages_collect(&told);
  // Both decoys hold a complete drop file, so a path cut at either place would let the door start
  // and give -1 here.
  EXPECT_EQ(start({"door.cfg"}), 1);
  set_exit_routine(nullptr);

  // A configuration file name one longer than Linux takes is not opened under a shorter name.
  fresh_door();
  tick_timer_hook(0);
  session.reset();
  const std::string config_name = deep_path(PATH_MAX - 1, "door.cfg");
  write_here(config_name, "LOCAL\n");
  sysop_messages_collect(&told);
  EXPECT_EQ(start({config_name + "x"}), 1);
  // The collector keeps the address of a local vector and has to let go of it before the test
  // returns.
  sysop_messages_collect(nullptr);
  set_exit_routine(nullptr);
  // The messages must carry the full names, not shortened ones. They arrive without the line ends
  // that surround them on the screen.
  EXPECT_EQ(told,
            (std::vector<std::string>{"Can not open DORINFOx.DEF file: " + too_long,
                                      "Can not open configuration file: " + config_name + "x"}));
}

struct DropCase {
  const char* what;
  std::vector<std::string> lines;
  DropFields expected;
};

TEST_F(StartupTest, DropFileLines) {
  // The twelve lines in order: BBS name, the sysop's first and last name, port, speed with
  // framing, a line that shows in none of the checked fields, the user's first and last name,
  // location, graphics mode, security level and minutes left.
  const std::vector<std::string> plain{"The Corner BBS",  "Ann", "Sysop", "COM1",
                                       "2400 BAUD,N,8,1", "0",   "John",  "Smith",
                                       "Leeds, UK",       "1",   "50",    "45"};
  // The two names are joined with a blank and put in capitals, while the BBS name and the location
  // keep their case. The framing loses its commas: N,8,1 becomes N81.
  const DropFields plain_fields{"The Corner BBS", "ANN SYSOP", 1,  2400, "N81",    "JOHN SMITH",
                                "Leeds, UK",      1,           50, 45,   45 * 1092};
  // Gives the plain file with one line replaced. The index counts from 0, so index 3 is the fourth
  // line, the port.
  auto with = [&](std::size_t index, std::string text) {
    std::vector<std::string> lines = plain;
    lines[index] = std::move(text);
    return lines;
  };
  // Starts from the plain result, so each case also checks that the fields it does not mention
  // were left as they are.
  auto fields = [&](const std::function<void(DropFields&)>& change) {
    DropFields f = plain_fields;
    change(f);
    return f;
  };
  const DropCase cases[] = {
      {"a plain drop file", plain, plain_fields},
      // Blanks in front of the line end stay: they are trimmed before the end is cut.
      {"blanks around the texts", with(0, "   The Corner BBS   "),
       fields([](DropFields& f) { f.bbs_name = "The Corner BBS   "; })},
      {"COM0 is local", with(3, "com0"), fields([](DropFields& f) { f.com_port = 0; })},
      {"port with blanks", with(3, " COM 2 "), fields([](DropFields& f) { f.com_port = 2; })},
      {"speed 0", with(4, "0 BAUD,N,8,1"), fields([](DropFields& f) { f.baud = 0; })},
      {"speed below 300", with(4, "299 BAUD"), fields([](DropFields& f) {
         f.baud = 0;
         // The text is empty because nothing follows the word BAUD, not because the speed is too
         // low: the row with speed 0 and framing N,8,1 keeps its N81.
         f.speed_text = "";
       })},
      {"speed and other framing", with(4, "9600 baud, E, 7, 1"), fields([](DropFields& f) {
         f.baud = 9600;
         f.speed_text = "E71";
       })},
      {"speed line without the word", with(4, "9600"), fields([](DropFields& f) {
         f.baud = 9600;
         // The number is read without the word, but the framing is taken only from what follows
         // BAUD.
         f.speed_text = "";
       })},
      {"speed line cut at 18 characters", with(4, "14400 BAUD,N,8,1,XYZ"),
       fields([](DropFields& f) {
         f.baud = 14400;
         // The first 18 characters are "14400 BAUD,N,8,1,X". What follows the word, without its
         // commas, is N81X.
         f.speed_text = "N81X";
       })},
      {"plain terminal", with(9, "0"), fields([](DropFields& f) { f.ansi = 0; })},
      {"graphics mode in 8 bits", with(9, "257"), fields([](DropFields& f) { f.ansi = 1; })},
      {"security above 32767", with(10, "40000"),
       fields([](DropFields& f) { f.security = 40000 - 65536; })},
      {"security with blanks", with(10, " 1 00 "), fields([](DropFields& f) { f.security = 100; })},
      {"no time left", with(11, "0"), fields([](DropFields& f) {
         f.minutes_left = 0;
         f.limit_ticks = 0;
       })},
      {"a huge allowance is held to 32 bits", with(11, "99999999"), fields([](DropFields& f) {
         f.minutes_left = 99999999;
         // 99999999 minutes times 1092 are about 109 thousand million ticks, far beyond 32 bits,
         // so the limit stops at the largest value while the minutes stay as read.
         f.limit_ticks = INT32_MAX;
       })},
      // Any lower and the countdown from the allowance would wrap to years of time left.
      {"a huge debt of time stays time used up", with(11, "-1966580"), fields([](DropFields& f) {
         f.minutes_left = -1966580;
         // The product is -2147505360, just below the smallest 32-bit number; wrapped, it would
         // turn into a large positive allowance. Half of the minimum leaves room for the countdown
         // to subtract from it.
         f.limit_ticks = INT32_MIN / 2;
       })},
      {"joined name cut to 31 characters",
       [&] {
         // The first name takes 22 characters and the blank one more, which leaves 8 of the 31 for
         // the last name: MONTGOME.
         auto lines = with(6, "Bartholomew-Maximilian");
         lines[7] = "Montgomery-Smythe";
         return lines;
       }(),
       fields([](DropFields& f) { f.user_name = "BARTHOLOMEW-MAXIMILIAN MONTGOME"; })},
      {"cut at a blank, trimmed again",
       [&] {
         // Thirty letters and the blank fill the 31 characters, so nothing of Smith is left. The
         // blank at the end then has to go too, hence 30 letters.
         auto lines = with(6, std::string(30, 'j'));
         lines[7] = "Smith";
         return lines;
       }(),
       fields([](DropFields& f) { f.user_name = std::string(30, 'J'); })},
      {"a long BBS name does not push the fields onto other lines", with(0, std::string(120, 'B')),
       fields([](DropFields& f) { f.bbs_name = std::string(78, 'B'); })},
      {"a long location", with(8, std::string(100, 'L')),
       fields([](DropFields& f) { f.user_location = std::string(78, 'L'); })},
  };
  for (const DropCase& c : cases) {
    // The same file name is written anew in each round, and the record is cleared so that no field
    // can still hold the value of the case before.
    session.reset();
    door_start_values();
    dir.write_file("DORINFO1.DEF", drop_file(c.lines));
    EXPECT_EQ(drop_file_read("DORINFO1.DEF"), DropFileResult::read) << c.what;
    EXPECT_EQ(drop_now(), c.expected) << c.what;
  }
}

TEST_F(StartupTest, DropFileWithBareLineFeedsAndShortFiles) {
  door_start_values();
  const std::vector<std::string> lines{
      "BBS", "Ann", "Sysop", "COM2", "1200 BAUD,N,8,1", "x", "Jo", "Doe", "Here", "0", "10", "30"};
  dir.write_file("unix.def", drop_file(lines, "\n"));
  // The same twelve fields must come out when the lines end in a line feed alone, without a
  // carriage return.
  ASSERT_EQ(drop_file_read("unix.def"), DropFileResult::read);
  EXPECT_EQ(std::string(session.door.user_name), "JO DOE");
  EXPECT_EQ(session.door.com_port, 2);
  EXPECT_EQ(session.door.minutes_left, 30);

  // Line 12 without its line end still counts.
  dir.write_file("noend.def",
                 drop_file(std::vector<std::string>(lines.begin(), lines.end() - 1)) + "20");
  // The record is not reset between the two files, so 20 in place of the earlier 30 shows that the
  // unterminated last line was really read.
  ASSERT_EQ(drop_file_read("noend.def"), DropFileResult::read);
  EXPECT_EQ(session.door.minutes_left, 20);

  // Eleven lines, each with its end: the line end after the eleventh does not count as an empty
  // twelfth line. Too short and not opened are kept apart because the startup has a message for
  // each.
  dir.write_file("short.def", drop_file(std::vector<std::string>(lines.begin(), lines.end() - 1)));
  EXPECT_EQ(drop_file_read("short.def"), DropFileResult::too_short);
  EXPECT_EQ(drop_file_read("missing.def"), DropFileResult::not_opened);
  EXPECT_EQ(drop_file_read(""), DropFileResult::not_opened);
}

TEST_F(StartupTest, StartValues) {
  // Four values are set beforehand. The local flag has to survive door_start_values, while the
  // port, the speed and the configuration path have to be cleared.
  session.door.local = 1;
  session.door.com_port = 3;
  session.door.baud = 9600;
  set_text(session.door.config_path, "old.cfg");
  door_start_values();
  EXPECT_EQ(session.door.local, 1);
  EXPECT_EQ(session.door.com_port, 0);
  EXPECT_EQ(session.door.baud, 0);
  EXPECT_EQ(session.door.scratch, session.door.scratch_text);
  EXPECT_EQ(session.door.time_warned, 10);
  EXPECT_EQ(session.door.sysop_security, 32000);
  EXPECT_EQ(session.door.input_background, -1);
  EXPECT_EQ(std::string(session.door.crlf), "\r\n");
  EXPECT_EQ(std::string(session.door.status_text), std::string(80, ' '));
  // The length is given so that the check reads four characters and does not rely on a null behind
  // them.
  EXPECT_EQ(std::string(session.door.status_marks, 4), "****");
  EXPECT_EQ(std::string(session.door.config_path), "");
}

// One way the startup fails: the files it finds, the command line, what the local screen shows,
// how long it paused and whether the closing routine had been registered.
struct FailureCase {
  const char* what;
  // The file a test writes for this text is door.cfg.
  std::string config;  // empty: no session.door.cfg
  std::string drop;    // empty: no DORINFO1.DEF
  std::vector<std::string> args;
  // Makes the fake serial line refuse to open, and puts a COM1 link in place for the message to
  // name.
  bool port_fails;
  // The entire content of the screen, leading line end included, not just a part that has to occur
  // in it.
  std::string text;
  int pause_seconds;
  // False for the two command line problems, which come before the registration. Everything from
  // opening the configuration file onward has the closing routine in place.
  bool shutdown_registered;
  // The local flag after the failure. A short drop file and a port that does not open leave it at
  // 1 even when neither the command line nor the configuration asked for a local session.
  uint8_t local_after;
};

TEST_F(StartupTest, EveryFailureRow) {
  const std::string good_drop = drop_file({"BBS", "Ann", "Sysop", "COM1", "2400 BAUD,N,8,1", "0",
                                           "John", "Smith", "Here", "1", "50", "45"});
  // The last line, the minutes left, is missing. The other eleven are those of the good file.
  const std::string short_drop = drop_file(
      {"BBS", "Ann", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", "John", "Smith", "Here", "1", "50"});
  // The order of the checks can be read from the rows: the command line, the configuration file,
  // then the drop file or the settings for waiting, and the port last. With /wfc a missing port or
  // speed ends the start although no drop file is named.
  const FailureCase cases[] = {
      {"no argument",
       "",
       "",
       {},
       false,
       "\nNo configuration file specified on the command line!\n",
       2,
       false,
       0},
      {"no switch and an empty name",
       "",
       "",
       {""},
       false,
       "\nNo suitable options specified on the command line!\n",
       2,
       false,
       0},
      {"an unknown switch is a file name",
       "",
       "",
       {"/nothing"},
       false,
       "\nCan not open configuration file: /nothing\n",
       2,
       true,
       0},
      {"configuration file missing",
       "",
       "",
       {"door.cfg"},
       false,
       "\nCan not open configuration file: door.cfg\n",
       2,
       true,
       0},
      {"only /local: no file name",
       "LOCAL\n",
       "",
       {"/local"},
       false,
       "\nCan not open configuration file: \n",
       2,
       true,
       1},
      {"drop file missing",
       "DORINFO: dorinfo1.def\n",
       "",
       {"door.cfg"},
       false,
       "\nCan not open DORINFOx.DEF file: dorinfo1.def\n",
       2,
       true,
       0},
      {"no drop file named",
       "PORT:1\n",
       "",
       {"door.cfg"},
       false,
       "\nCan not open DORINFOx.DEF file: \n",
       2,
       true,
       0},
      {"short drop file",
       "DORINFO:dorinfo1.def\n",
       short_drop,
       {"door.cfg"},
       false,
       "Problem reading dorinfo file!!\n",
       2,
       true,
       1},
      {"short drop file, local too",
       "DORINFO:dorinfo1.def\n",
       short_drop,
       {"/LOCAL", "door.cfg"},
       false,
       "Problem reading dorinfo file!!\n",
       2,
       true,
       1},
      {"waiting for callers on port 0",
       "PORT:0\nBAUD:2400\n",
       "",
       {"/wfc", "door.cfg"},
       false,
       "\nCan not wait for callers. Port or Baud set at 0.  ",
       0,
       true,
       0},
      {"waiting for callers without a speed",
       "PORT:1\nWFC\n",
       "",
       {"door.cfg"},
       false,
       "\nCan not wait for callers. Port or Baud set at 0.  ",
       0,
       true,
       0},
      {"port number 5",
       "PORT:5\nBAUD:2400\n",
       "",
       {"/local", "door.cfg"},
       false,
       "Can not determine port!\n",
       2,
       true,
       1},
      {"negative port number",
       "PORT:-2\nBAUD:2400\nLOCAL\n",
       "",
       {"door.cfg"},
       false,
       "Can not determine port!\n",
       2,
       true,
       1},
      {"port open fails",
       "DORINFO:dorinfo1.def\n",
       good_drop,
       {"door.cfg"},
       true,
       "\nFailure opening comm port!!\nCOM1 is ./COM1 -> /nonexistent/ttyUSB7: No such file or "
       "directory\n",
       2,
       true,
       1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_door();
    tick_timer_hook(0);
    session.reset();
    if (!c.config.empty()) dir.write_file("door.cfg", c.config);
    if (!c.drop.empty()) dir.write_file("DORINFO1.DEF", c.drop);
    // Set in every round, also to false, so that a refusal does not carry over to the next case.
    line.fail_open(c.port_fails);
    // The door tells the sysop which device COM1 is and why it failed.
    std::remove((dir.path() + "/COM1").c_str());
    if (c.port_fails) {
      // The link's target does not exist. The message is expected to name the link, its target and
      // the system's reason, so all three are in the expected text. A link left from an earlier
      // round is removed first, because symlink fails on a name that is taken.
      ASSERT_EQ(symlink("/nonexistent/ttyUSB7", "COM1"), 0);
    }

    // Two readings of the fake clock: the wall clock in seconds gives the exact pause, the
    // monotonic one in microseconds bounds what was spent besides. For a pause of 2 seconds the
    // total must stay below 2.2 seconds.
    const int64_t wall_before = clock.wall_seconds();
    const int64_t us_before = clock.monotonic_us();
    EXPECT_EQ(start(c.args), 1);
    const int64_t paused_us = clock.monotonic_us() - us_before;
    EXPECT_EQ(clock.wall_seconds() - wall_before, c.pause_seconds);
    // Port setup pauses a few ticks of its own; nothing else should take time.
    EXPECT_LT(paused_us, c.pause_seconds * 1'000'000 + 200'000);
    expect_screen_shows(c.text);
    EXPECT_EQ(session.door.local, c.local_after);
    // The session must not be marked online when the startup gave up.
    EXPECT_EQ(session.door.online, 0);

    run_exit_routine();
    // start does not run the exit routine, so running it here and looking for its goodbye on the
    // screen tells whether it had been registered by the time of the failure.
    EXPECT_EQ(screen_contains("Exiting.... Please wait."), c.shutdown_registered);
    EXPECT_FALSE(line.is_open());

    // An empty text in the next case means that there is no such file, which holds only if this
    // round's files are gone.
    std::remove((dir.path() + "/door.cfg").c_str());
    std::remove((dir.path() + "/DORINFO1.DEF").c_str());
  }
}

TEST_F(StartupTest, BbsSessionOnTheDropFilesPort) {
  dir.write_file("door.cfg",
                 "' our node\r\nDORINFO: dorinfo1.def\r\nSYSOPSECURITY: 100\r\nMULTINODE\r\n");
  dir.write_file("DORINFO1.DEF",
                 drop_file({"The Corner BBS", "Ann", "Sysop", "COM1", "2400 BAUD,N,8,1", "0",
                            "John", "Smith", "Leeds", "1", "100", "45"}));
  ASSERT_EQ(start({"door.cfg"}), -1);
  EXPECT_TRUE(line.is_open());
  EXPECT_EQ(line.opened_com(), 1);
  // The speed and the framing of the drop file's fifth line put together, the same text the record
  // holds as speed_text.
  EXPECT_EQ(line.params(), "2400N81");
  EXPECT_TRUE(line.cts_handshake());
  EXPECT_EQ(std::string(session.door.speed_text), "2400N81");
  EXPECT_EQ(session.door.port.rx_size, 4096);
  EXPECT_EQ(session.door.port.tx_size, 4096);
  EXPECT_EQ(session.door.local, 0);
  EXPECT_EQ(session.door.online, 1);
  EXPECT_EQ(session.door.password_login, 0);
  // The caller's level is 100 and so is the required one: reaching it is enough.
  EXPECT_EQ(session.door.is_sysop, 1);
  EXPECT_EQ(session.door.multinode, 1);
  EXPECT_EQ(session.door.limit_ticks, 45 * 1092);
  EXPECT_EQ(std::string(session.door.config_path), "door.cfg");
  EXPECT_EQ(std::string(session.door.user_name), "JOHN SMITH");
  // The drop file's name tells the node; only a program that offers its console opens a socket.
  EXPECT_EQ(session.door.node_number, 1);
  EXPECT_FALSE(dir.exists("wallscrib-node1.sock"));
  // White on blue, the status line's colours.
  EXPECT_EQ(console_screen().attribute(), 0x1F);
  // The tick timer is hooked and the start tick taken.
  EXPECT_EQ(tick_timer_hook(1), -1);
  EXPECT_EQ(session.door.start_tick, 0u);
  // Nothing went to the caller during startup.
  EXPECT_EQ(line.received(), "");
  // The closing routine was registered: it says goodbye on the caller's line and closes it.
  run_exit_routine();
  EXPECT_FALSE(line.is_open());
  EXPECT_NE(line.received().find("Exiting.... Please wait. "), std::string::npos);
}

// The node's socket opens once the drop file has told the node's number, before the port.
TEST_F(StartupTest, AnOfferedConsoleIsServedOnTheNodesSocket) {
  dir.write_file("door.cfg", "DORINFO: DORINFO3.DEF\r\n");
  dir.write_file("DORINFO3.DEF", drop_file({"BBS", "Ann", "Sysop", "COM0", "0 BAUD,N,8,1", "0",
                                            "John", "Smith", "Leeds", "1", "100", "45"}));
  // The offer has to come before the start, because the socket is opened during the startup and
  // only for a program that has offered its console.
  node_console_offer();
  ASSERT_EQ(start({"door.cfg"}), -1);
  EXPECT_EQ(session.door.node_number, 3);
  // The name is built from the node number, here the 3 of DORINFO3.DEF, and is relative to the
  // working folder.
  EXPECT_EQ(node_socket_served(), "wallscrib-node3.sock");
  EXPECT_TRUE(dir.exists("wallscrib-node3.sock"));
  // Closing the console also removes the socket's file, so no stale name is left for the next
  // start of the node.
  node_console_close();
  EXPECT_FALSE(dir.exists("wallscrib-node3.sock"));
}

// Parses the words alone, without a program name in front, unlike start, which goes through
// parse_command_line with a full argv.
CommandLine command_of(const std::vector<std::string>& args) {
  const std::vector<std::string_view> words(args.begin(), args.end());
  return parse_arguments(words, command_switches());
}

// The reading fills the session record and leaves the console, the timer, the exit routine, the
// node's socket and the port to the plan's application.
TEST_F(StartupTest, TheReadingTouchesNothingButTheSessionRecord) {
  dir.write_file("door.cfg", "DORINFO: DORINFO3.DEF\r\nSYSOPSECURITY: 100\r\n");
  dir.write_file("DORINFO3.DEF", drop_file({"BBS", "Ann", "Sysop", "COM1", "2400 BAUD,N,8,1", "0",
                                            "John", "Smith", "Leeds", "1", "100", "45"}));
  node_console_offer();
  const uint8_t colours_before = console_screen().attribute();
  // If the screen already had these colours, the checks below could not tell whether the reading
  // had set them.
  ASSERT_NE(colours_before, 0x1F);
  const StartupReading reading = door_startup_read(command_of({"door.cfg"}));
  EXPECT_FALSE(reading.stop.has_value());
  EXPECT_TRUE(reading.drop_read);
  EXPECT_EQ(std::string(session.door.user_name), "JOHN SMITH");
  EXPECT_EQ(session.door.node_number, 3);
  EXPECT_EQ(session.door.is_sysop, 1);
  // Speed and framing are already joined by the reading, before any port is open, so applying the
  // plan has nothing left to work out here.
  EXPECT_EQ(std::string(session.door.speed_text), "2400N81");
  EXPECT_EQ(console_screen().attribute(), colours_before);
  EXPECT_EQ(tick_timer_hook(0), -1);  // it was not hooked
  EXPECT_FALSE(dir.exists("wallscrib-node3.sock"));
  EXPECT_FALSE(line.is_open());
  // Nothing is registered yet, so this has to do nothing. After the plan is applied the same call
  // closes the line.
  run_exit_routine();
  EXPECT_FALSE(screen_contains("Exiting"));

  // Works on the session record that the reading filled, so the record must not be reset between
  // the two calls.
  door_startup_apply(reading);
  EXPECT_EQ(console_screen().attribute(), 0x1F);
  EXPECT_EQ(tick_timer_hook(1), -1);
  EXPECT_TRUE(dir.exists("wallscrib-node3.sock"));
  EXPECT_TRUE(line.is_open());
  EXPECT_EQ(session.door.online, 1);
  EXPECT_EQ(session.door.password_login, 0);
  run_exit_routine();
  EXPECT_FALSE(line.is_open());
  node_console_close();
}

// A problem the reading finds ends nothing and tells nobody: the plan holds it, with the step of
// the startup it comes at and whether a caller waits to be told.
TEST_F(StartupTest, AStopTheReadingFindsIsHandedBackInThePlan) {
  // Listens during all the cases without accepting, so that a connection made by the reading would
  // be waiting here at the end.
  LoopbackListener bbs;
  const std::string connect = "/connect:" + bbs.port_text();
  const struct {
    const char* what;
    std::string config;  // empty: no session.door.cfg
    std::vector<std::string> args;
    std::string text;
    int pause_seconds;
    // The step the startup would have been about to take: command line problems without any name
    // stop before the console, file and mode problems before the node's socket, and the missing
    // port or speed before the port.
    StartupStep before;
    // True for a caller on standard I/O or on a connection back. A caller on the COM port gives
    // false, as do the rows with contradictory modes or no argument.
    bool caller_waits;
  } cases[] = {
      {"no argument",
       "",
       {},
       "\nNo configuration file specified on the command line!\n",
       2,
       StartupStep::console,
       false},
      {"two modes at once",
       "",
       {"/stdio", connect, "door.cfg"},
       "\nOnly one of /wfc, /stdio, /connect:, /telnet and /ssh can be given!\n",
       2,
       StartupStep::node_socket,
       false},
      {"no configuration file, a caller on the COM port",
       "",
       {"door.cfg"},
       "\nCan not open configuration file: door.cfg\n",
       2,
       StartupStep::node_socket,
       false},
      {"no configuration file, a caller on a connection back",
       "",
       {connect, "door.cfg"},
       "\nCan not open configuration file: door.cfg\n",
       2,
       StartupStep::node_socket,
       true},
      {"no drop file, a caller on standard I/O",
       "DORINFO: DORINFO1.DEF\n",
       {"/stdio", "door.cfg"},
       "\nCan not open DORINFOx.DEF file: DORINFO1.DEF\n",
       2,
       StartupStep::node_socket,
       true},
      {"waiting for callers on port 0",
       "PORT:0\nBAUD:2400\n",
       {"/wfc", "door.cfg"},
       "\nCan not wait for callers. Port or Baud set at 0.  ",
       0,
       StartupStep::port,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_door();
    tick_timer_hook(0);
    session.reset();
    std::remove("door.cfg");
    if (!c.config.empty()) dir.write_file("door.cfg", c.config);
    std::vector<std::string> told;
    // Collects only while the reading runs. The list has to stay empty, because the text is meant
    // to be in the plan and nowhere else.
    sysop_messages_collect(&told);
    const int64_t wall_before = clock.wall_seconds();
    const StartupReading reading = door_startup_read(command_of(c.args));
    sysop_messages_collect(nullptr);
    ASSERT_TRUE(reading.stop.has_value());
    EXPECT_EQ(reading.stop->text, c.text);
    EXPECT_EQ(reading.stop->pause_seconds, c.pause_seconds);
    EXPECT_EQ(reading.stop->before, c.before);
    EXPECT_EQ(reading.stop->caller_waits, c.caller_waits);
    EXPECT_EQ(told, std::vector<std::string>{});
    // The pause is only noted in the plan; the clock must not have moved.
    EXPECT_EQ(clock.wall_seconds(), wall_before);
    EXPECT_EQ(tick_timer_hook(0), -1);
    EXPECT_EQ(screen_lines(), std::vector<std::string>{});
  }
  // Nobody connected back to the BBS.
  pollfd pending{bbs.fd, POLLIN, 0};
  // A listening socket becomes readable when a connection waits to be accepted. The timeout of 0
  // makes this a look, not a wait.
  EXPECT_EQ(poll(&pending, 1, 0), 0);
}

struct SessionCase {
  const char* what;
  std::string config;
  std::string drop;  // empty: no drop file
  std::vector<std::string> args;
  int16_t com_port;
  int32_t baud;
  std::string speed_text;
  uint8_t local;
  // In these cases 1 exactly where no drop file was read, so that the caller has to log in; a drop
  // file already says who is calling. bbs_handover is its opposite: 1 where a drop file was read.
  uint8_t password_login;
  uint8_t bbs_handover = 0;
};

TEST_F(StartupTest, WhichSessionStarts) {
  // Varies just the port and the speed line, the two that decide between a local session and an
  // open port.
  auto drop = [](const std::string& port, const std::string& speed) {
    return drop_file(
        {"BBS", "Ann", "Sysop", port, speed, "0", "John", "Smith", "Here", "1", "50", "45"});
  };
  // A session goes over the port when both port and speed are set, even with /local on the command
  // line; if either is 0, both end up as 0 and the session is local. A locked speed replaces the
  // drop file's 2400 by 19200, but without a port it counts for nothing.
  const SessionCase cases[] = {
      {"local switch, no drop file", "PORT:0\n", "", {"/local", "door.cfg"}, 0, 0, "(local)", 1, 1},
      {"LOCAL key, no drop file", "LOCAL\n", "", {"door.cfg"}, 0, 0, "(local)", 1, 1},
      {"drop file names COM0",
       "DORINFO:d.def\n",
       drop("COM0", "2400 BAUD,N,8,1"),
       {"door.cfg"},
       0,
       0,
       "(local)",
       1,
       0,
       1},
      {"drop file speed 0",
       "DORINFO:d.def\n",
       drop("COM1", "0 BAUD,N,8,1"),
       {"door.cfg"},
       0,
       0,
       "(local)",
       1,
       0,
       1},
      {"locked speed",
       "DORINFO:d.def\nLOCKBAUD:19200\n",
       drop("COM2", "2400 BAUD,N,8,1"),
       {"door.cfg"},
       2,
       19200,
       "19200N81",
       0,
       0,
       1},
      {"locked speed without a port",
       "LOCKBAUD:19200\nLOCAL\n",
       "",
       {"door.cfg"},
       0,
       0,
       "(local)",
       1,
       1},
      {"drop file framing",
       "DORINFO:d.def\n",
       drop("COM3", "9600 BAUD,E,7,1"),
       {"door.cfg"},
       3,
       9600,
       "9600E71",
       0,
       0,
       1},
      {"missing framing is N81",
       "DORINFO:d.def\n",
       drop("COM4", "1200 BAUD"),
       {"door.cfg"},
       4,
       1200,
       "1200N81",
       0,
       0,
       1},
      {"local switch with a port and speed opens the port",
       "PORT:1\nBAUD:2400\n",
       "",
       {"/local", "door.cfg"},
       1,
       2400,
       "2400N81",
       0,
       1},
      {"PARAMS counts only when waiting for callers",
       "PORT:1\nBAUD:2400\nPARAMS:E71\n",
       "",
       {"/Local", "door.cfg"},
       1,
       2400,
       "2400N81",
       0,
       1},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_door();
    tick_timer_hook(0);
    session.reset();
    dir.write_file("door.cfg", c.config);
    if (!c.drop.empty()) dir.write_file("d.def", c.drop);
    ASSERT_EQ(start(c.args), -1);
    EXPECT_EQ(session.door.com_port, c.com_port);
    EXPECT_EQ(session.door.baud, c.baud);
    EXPECT_EQ(std::string(session.door.speed_text), c.speed_text);
    EXPECT_EQ(session.door.local, c.local);
    EXPECT_EQ(session.door.password_login, c.password_login);
    EXPECT_EQ(session.door.bbs_handover, c.bbs_handover);
    EXPECT_EQ(session.door.online, 1);
    // The port is open exactly when the session is not local, so the flag and the line can not
    // disagree.
    EXPECT_EQ(line.is_open(), c.local == 0);
    if (c.local == 0) {
      EXPECT_EQ(line.params(), c.speed_text);
    }
    set_exit_routine(nullptr);
    std::remove((dir.path() + "/d.def").c_str());
  }
}

// As unsigned 16-bit numbers 40000 would be above 32000 and make the caller sysop. Read as signed
// it is 40000 - 65536 = -25536, which is below. The negative pairs check that equal levels pass
// and a level one lower does not.
TEST_F(StartupTest, SysopLevelIsASignedComparison) {
  const struct {
    const char* sysop_level;
    const char* security;
    uint8_t is_sysop;
  } cases[] = {
      {"100", "100", 1}, {"100", "99", 0},      {"-5", "-5", 1},
      {"-5", "-6", 0},   {"32000", "40000", 0},  // 40000 is read as a negative 16-bit level
  };
  for (const auto& c : cases) {
    fresh_door();
    tick_timer_hook(0);
    session.reset();
    // The configuration ends without a line end, so the level comes from an unterminated last
    // line.
    dir.write_file("door.cfg", std::string("DORINFO:d.def\nSYSOPSECURITY:") + c.sysop_level);
    dir.write_file("d.def", drop_file({"BBS", "A", "B", "COM0", "0 BAUD", "", "C", "D", "E", "0",
                                       c.security, "10"}));
    ASSERT_EQ(start({"door.cfg"}), -1);
    EXPECT_EQ(session.door.is_sysop, c.is_sysop) << c.sysop_level << " / " << c.security;
    set_exit_routine(nullptr);
  }
}

TEST_F(StartupTest, WaitForCallersTakesItsFramingFromParams) {
  // The drop file named here is not written, and the start succeeds all the same: while waiting
  // for callers the door does not need one.
  dir.write_file("door.cfg",
                 "PORT:2\nBAUD:9600\nPARAMS:E71\nINITSTRING:ATZ\nANSWERSTRING:ATA\n"
                 "DORINFO:never.def\n");
  // A modem that answers at once and a caller who rings straight away.
  std::string written;
  std::string opened_params;
  // Called with the bytes the door sends; what it returns is what the modem answers. It refers to
  // the two local strings, so nothing may be sent on the line once the test body has ended.
  line.set_responder([&](std::string_view bytes) -> std::string {
    // The first bytes go out before the line is set to the caller's speed, so this catches the
    // parameters the port was opened with.
    if (written.empty()) opened_params = line.params();
    // The replies depend on how the whole text so far ends, not on single writes, so it does not
    // matter in what pieces the door sends a command.
    written += bytes;
    if (written.ends_with("ATZ\r\n")) return "OK\r\nRING\r\n";
    if (written.ends_with("ATA\r")) return "CONNECT 14400/ARQ\r\n";
    return "";
  });
  ASSERT_EQ(start({"/WFC", "door.cfg"}), -1);
  // Port opened with the configured framing, then set to the caller's speed.
  EXPECT_EQ(line.opened_com(), 2);
  EXPECT_EQ(opened_params, "9600E71");
  // Taken from CONNECT 14400/ARQ: the digits up to the slash replace the configured 9600.
  EXPECT_EQ(session.door.baud, 14400);
  // The framing changes as well: E71 serves to open the port and talk to the modem, and the
  // connected caller gets N81.
  EXPECT_EQ(std::string(session.door.speed_text), "14400N81");
  EXPECT_EQ(line.params(), "14400N81");
  EXPECT_EQ(session.door.local, 0);
  EXPECT_EQ(session.door.online, 1);
  // No drop file tells who is calling, so the caller has to log in and starts with level 255.
  EXPECT_EQ(session.door.password_login, 1);
  EXPECT_EQ(session.door.security, 255);
  // The complete dialogue: a line end, the init string with its line end, and after the RING the
  // answer string closed by a carriage return alone.
  EXPECT_EQ(written, "\r\nATZ\r\nATA\r");
  set_exit_routine(nullptr);
}

// --- DOOR32.SYS and the callers that come on another line than a COM port ---

std::string door32_file(const std::string& comm, const std::string& handle) {
  // Eleven lines: comm type, handle, speed, BBS name, user record, real name, alias, security
  // level, minutes left, emulation and node number. The tests vary the first two; a file cut short
  // is made from the result.
  return comm + "\r\n" + handle +
         "\r\n38400\r\nMystic BBS 1.12\r\n17\r\nJohn Smith\r\nJohnny\r\n50\r\n30\r\n1\r\n1\r\n";
}

TEST_F(StartupTest, Door32TelnetOnTheInheritedSocket) {
  SocketPair sockets;
  const int handle = ::dup(sockets.fds[0]);  // the door's copy; the BBS keeps fds[0]
  dir.write_file("door.cfg", "DORINFO: door32.sys\nSYSOPSECURITY: 40\n");
  dir.write_file("door32.sys", door32_file("2", std::to_string(handle)));
  ASSERT_EQ(start({"door.cfg"}), -1);
  EXPECT_EQ(session.door.local, 0);
  EXPECT_TRUE(session.door.port.is_open);
  EXPECT_FALSE(line.is_open());  // no COM port
  EXPECT_EQ(session.door.com_port, 0);
  EXPECT_EQ(std::string(session.door.speed_text), "38400N81");
  EXPECT_EQ(std::string(session.door.user_name), "JOHNNY");
  EXPECT_EQ(std::string(session.door.bbs_name), "Mystic BBS 1.12");
  EXPECT_EQ(session.door.password_login, 0);
  EXPECT_EQ(session.door.is_sysop, 1);
  EXPECT_EQ(session.door.ansi, 1);
  EXPECT_EQ(session.door.limit_ticks, 30 * 1092);
  // The door speaks telnet on it: its opening comes first.
  serial_poll(session.door.port);
  // Six telnet commands of three bytes: WILL echo, suppress go-ahead and binary, then DO suppress
  // go-ahead, binary and window size. The length has to be given because the text contains zero
  // bytes and would otherwise end at the first of them.
  EXPECT_EQ(
      read_from(sockets.fds[1], 18),
      std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00\xff\xfd\x1f", 18));
  run_exit_routine();
  EXPECT_FALSE(session.door.port.is_open);
  // The goodbye is 37 bytes: 10 for the colour sequence, 2 for the line end and 25 for the text
  // with its final blank.
  EXPECT_EQ(read_from(sockets.fds[1], 37), "\x1b[0;37;40m\r\nExiting.... Please wait. ");
  // Handed back: the connection goes on for the BBS.
  ASSERT_EQ(::write(sockets.fds[0], "menu", 4), 4);
  EXPECT_EQ(read_from(sockets.fds[1], 4), "menu");
}

TEST_F(StartupTest, Door32CommTypeZeroIsALocalSession) {
  dir.write_file("door.cfg", "DORINFO: DOOR32.SYS\n");
  // The name is recognised in capitals here and in small letters in the test before.
  dir.write_file("DOOR32.SYS", door32_file("0", "0"));
  ASSERT_EQ(start({"door.cfg"}), -1);
  EXPECT_EQ(session.door.local, 1);
  EXPECT_FALSE(session.door.port.is_open);
  EXPECT_EQ(std::string(session.door.speed_text), "(local)");
  EXPECT_EQ(std::string(session.door.user_name), "JOHNNY");
  EXPECT_EQ(session.door.password_login, 0);
  EXPECT_EQ(session.door.bbs_handover, 1);
}

TEST_F(StartupTest, Door32AndConnectBackFailures) {
  dir.write_file("plain.txt", "not a line");
  // An open descriptor of the wrong kind. Its number is put into drop files below to show that
  // being open is not enough for a handle.
  const int regular = ::open("plain.txt", O_RDONLY | O_CLOEXEC);
  int refused_port = 0;
  {
    // The listener exists only to obtain a port number. With the block its socket goes away, so
    // connecting to that port is refused.
    LoopbackListener gone;
    refused_port = gone.port;
  }  // nobody listens there now
  const std::string ten_lines = door32_file("2", "5").substr(0, door32_file("2", "5").size() - 3);
  const struct {
    const char* what;
    std::string drop;
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {.what = "ten lines",
       .drop = ten_lines,
       .args = {"door.cfg"},
       .text = "Problem reading door32.sys file: the file ends before line 11 (node number)!!\n"},
      {.what = "a handle that is not open",
       .drop = door32_file("2", "999"),
       .args = {"door.cfg"},
       .text = "\nDOOR32.SYS handle 999 is not an open descriptor!\n"},
      {.what = "a telnet handle that is a regular file",
       .drop = door32_file("2", std::to_string(regular)),
       .args = {"door.cfg"},
       .text = "\nDOOR32.SYS handle " + std::to_string(regular) + " is not a socket!\n"},
      {.what = "a serial handle that is a regular file",
       .drop = door32_file("1", std::to_string(regular)),
       .args = {"door.cfg"},
       .text = "\nDOOR32.SYS handle " + std::to_string(regular) + " is not a serial line!\n"},
      {.what = "no handle for a telnet caller on the handle",
       .drop = door32_file("2", "-1"),
       .args = {"door.cfg"},
       .text = "Problem reading door32.sys file: line 2 (comm or socket handle) is \"-1\", no "
               "handle, but line 1 says the caller is on a telnet socket: a BBS that writes -1 "
               "starts the door with /stdio or /connect:PORT!!\n"},
      {.what = "no drop file",
       .drop = "",
       .args = {"door.cfg"},
       .text = "\nCan not open DOOR32.SYS file: door32.sys\n"},
      {.what = "connect back to nobody",
       .drop = door32_file("0", "0"),
       .args = {"/connect:" + std::to_string(refused_port), "door.cfg"},
       .text = "\nCan not connect to 127.0.0.1 port " + std::to_string(refused_port) +
               ": Connection refused\n"},
      {.what = "connect back without a port number",
       .drop = door32_file("0", "0"),
       .args = {"/CONNECT:23a", "door.cfg"},
       .text = "\nNot a port number for /connect: \"23a\"\n"},
      {.what = "two modes at once",
       .drop = door32_file("0", "0"),
       .args = {"/stdio", "/telnet", "door.cfg"},
       .text = "\nOnly one of /wfc, /stdio, /connect:, /telnet and /ssh can be given!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_door();
    tick_timer_hook(0);
    session.reset();
    dir.write_file("door.cfg", "DORINFO: door32.sys\n");
    std::remove("door32.sys");
    if (!c.drop.empty()) dir.write_file("door32.sys", c.drop);
    const int64_t wall_before = clock.wall_seconds();
    EXPECT_EQ(start(c.args), 1);
    // Each of these failures leaves its text up for 2 seconds on the fake clock.
    EXPECT_EQ(clock.wall_seconds() - wall_before, 2);
    // The text about handle -1 is longer than a row, so here the wrapping in expect_screen_shows
    // matters.
    expect_screen_shows(c.text);
    EXPECT_FALSE(session.door.port.is_open);
    run_exit_routine();
  }
  ::close(regular);
}

TEST_F(StartupTest, ADoor32HandleOfMinusOneIsNotReadWithStandardIoOrAConnectionBack) {
  LoopbackListener bbs;
  dir.write_file("door.cfg", "DORINFO: DOOR32.SYS\n");
  // Comm type 2 asks for a telnet socket, but there is no handle for one. The connection made by
  // /connect takes its place, and the rest of the file still describes the caller.
  dir.write_file("DOOR32.SYS", door32_file("2", "-1"));
  ASSERT_EQ(start({"/connect:" + bbs.port_text(), "door.cfg"}), -1);
  // Accepting after the start is possible because a finished connection waits in the listener's
  // queue until it is taken.
  const int line_fd = bbs.accept_one();
  EXPECT_GE(line_fd, 0);
  EXPECT_TRUE(session.door.port.is_open);
  EXPECT_EQ(std::string(session.door.user_name), "JOHNNY");
  EXPECT_EQ(session.door.password_login, 0);
  // Reads beside the exit routine, so that the BBS's side is drained and closed while the door is
  // hanging up.
  std::thread bbs_side([&] {
    read_from(line_fd, 1000);
    ::close(line_fd);
  });
  run_exit_routine();
  // The thread refers to a local variable and has to end before it does; destroying a thread that
  // was not joined would also end the program.
  bbs_side.join();
}

TEST_F(StartupTest, ADoorThatCanNotStartTellsTheCallerOnTheConnectionBackWhy) {
  const struct {
    const char* what;
    std::string config = {};  // empty: no session.door.cfg
    std::string drop = {};    // DOOR32.SYS; empty: none
    // The same text as on the sysop's screen, put in one line behind a fixed opening. Control
    // characters in a file name are spelled out, ESC as <ESC> and 0x07 as <BEL>, so they can not
    // act on the caller's terminal.
    std::string told;         // the line the caller is given
  } cases[] = {
      {.what = "no configuration file",
       .told = "\r\nThis door can not start: Can not open configuration file: door.cfg\r\n"},
      {.what = "no drop file",
       .config = "DORINFO: DORINFO1.DEF\n",
       .told = "\r\nThis door can not start: Can not open DORINFOx.DEF file: DORINFO1.DEF\r\n"},
      {.what = "a drop file cut short",
       .config = "DORINFO: DOOR32.SYS\n",
       .drop = door32_file("2", "-1").substr(0, 20),
       .told = "\r\nThis door can not start: Problem reading door32.sys file: the file ends "
               "before line 5 (user record)!!\r\n"},
      {.what = "a name that would drive the caller's terminal",
       .config = "DORINFO: d\x1b[2J\x07.def\n",
       .told = "\r\nThis door can not start: Can not open DORINFOx.DEF file: "
               "d<ESC>[2J<BEL>.def\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_door();
    tick_timer_hook(0);
    session.reset();
    std::remove("door.cfg");
    std::remove("DOOR32.SYS");
    if (!c.config.empty()) dir.write_file("door.cfg", c.config);
    if (!c.drop.empty()) dir.write_file("DOOR32.SYS", c.drop);
    LoopbackListener bbs;
    // The BBS relays what the door sends to its caller until the door hangs up.
    std::string told;
    std::thread bbs_side([&] {
      pollfd ready{bbs.fd, POLLIN, 0};
      // If the door does not connect within 5 seconds the thread gives up and leaves the text
      // empty, so the test fails instead of hanging in the accept.
      if (poll(&ready, 1, 5000) != 1) return;
      const int line_fd = bbs.accept_one();
      told = read_from(line_fd, 1000);
      ::close(line_fd);
    });
    EXPECT_EQ(start({"/connect:" + bbs.port_text(), "door.cfg"}), 1);
    // The text is filled by the thread, so it may be read only after this.
    bbs_side.join();
    EXPECT_EQ(told, c.told);
    EXPECT_FALSE(session.door.port.is_open);
    set_exit_routine(nullptr);
  }
}

TEST_F(StartupTest, ConnectBackTakesTheCallerFromTheBbsAndTheDropFileForTheDetails) {
  LoopbackListener host;
  const std::string port = host.port_text();
  dir.write_file("door.cfg", "DORINFO: DORINFO1.DEF\n");
  dir.write_file("DORINFO1.DEF",
                 drop_file({"The Corner BBS", "Ann", "Sysop", "COM2", "19200 BAUD,N,8,1", "0",
                            "John", "Smith", "Leeds", "1", "10", "45"}));
  ASSERT_EQ(start({"/connect:" + port, "door.cfg"}), -1);
  const int bbs = host.accept_one();
  EXPECT_EQ(session.door.local, 0);
  EXPECT_FALSE(line.is_open());  // the drop file's COM2 is not used
  // The speed still comes from the drop file, though it sets nothing on a socket.
  EXPECT_EQ(std::string(session.door.speed_text), "19200N81");
  EXPECT_EQ(std::string(session.door.user_name), "JOHN SMITH");
  EXPECT_EQ(session.door.bbs_handover, 1);
  // On a telnet line a 0xff would have to be doubled. Here the 11 bytes must arrive as they are,
  // and first, so no telnet opening was sent either.
  door_print("raw \xff bytes");
  serial_poll(session.door.port);
  EXPECT_EQ(read_from(bbs, 11), "raw \xff bytes");
  // The BBS reads to the end and closes its side when the door has hung up.
  std::string goodbye;
  std::thread bbs_side([&] {
    goodbye = read_from(bbs, 1000);
    ::close(bbs);
  });
  run_exit_routine();
  bbs_side.join();
  // Read up to the end of the connection, so this also shows that nothing followed the goodbye.
  EXPECT_EQ(goodbye, "\x1b[0;37;40m\r\nExiting.... Please wait. ");
}

}  // namespace
