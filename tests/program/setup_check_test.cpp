/*
 * Runs setup_check() over small configurations and drop files written into the test's folder and
 * compares the report and the exit code. check() turns a list of words into an argument vector and
 * parses it as a command line; holds() then looks for whole passages, so the tests pin wording,
 * line numbers and order. The code is 1 when something would stop a session or end it at once, and
 * 0 otherwise, even with warnings. Some tests compare the folder before and after, since a check
 * may look but must not create or change anything.
 */
#include "program/setup_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_file.h"
#include "board/fresh_board.h"
#include "board/save_message.h"
#include "board/users.h"
#include "door/command_line.h"
#include "door/door_fixture.h"
#include "door/session.h"
#include "platform/descriptor_reads.h"
#include "platform/file.h"

namespace {

std::string asset(const std::string& name) {
  // The files come from the source tree, found through a path the build defines. Binary mode keeps
  // their \r\n as it is. A file that can not be read gives an empty text here, which shows up
  // later as a failed comparison.
  std::ifstream file(std::string(WALLSCRIB_SOURCE_DIR) + "/assets/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string dorinfo(int lines) {
  // A complete file has all twelve lines; `lines` cuts it short from the end and must not exceed
  // 12, the size of the table. dorinfo(11) lacks the last line, the minutes: one test uses it as a
  // truncated file, another adds its own "-5" to it.
  const char* all[] = {"TEST BBS", "ANN", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH",
                       "HERE",     "1",   "10",    "30"};
  std::string text;
  for (int i = 0; i < lines; ++i) text += std::string(all[i]) + "\r\n";
  return text;
}

// The number of the line of `text` that is `line`, as the report counts them.
std::string number_of_line(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  std::string each;
  // Counts from 1 and takes off the \r of a \r\n file before comparing; the first equal line wins.
  // The text returned for no match can not be a number in the report, so the expectation fails and
  // its message says why.
  for (int number = 1; std::getline(lines, each); ++number) {
    if (!each.empty() && each.back() == '\r') each.pop_back();
    if (each == line) return std::to_string(number);
  }
  return "(not in the file)";
}

// Every file in the folder with its content and its time of last change.
std::map<std::string, std::string> folder_state() {
  std::map<std::string, std::string> state;
  // The folder is the current one, where the fixture's files are. lstat describes a link itself,
  // so a COM1 that points nowhere still gets a proper entry.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    std::string content;
    if (entry.is_regular_file()) {
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      content = text.str();
    }
    // Time to the nanosecond and mode are part of the entry, so a file rewritten with the same
    // bytes or given other rights counts as changed too.
    state[entry.path().filename()] = content + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
                                     std::to_string(info.st_mtim.tv_nsec) + "/" +
                                     std::to_string(info.st_mode);
  }
  return state;
}

class SetupCheckTest : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    board_session.reset();
  }
  void TearDown() override { board_session.reset(); }

  // Runs the check with `args` after the program name; the report, and the exit code in `code`.
  std::string check(const std::vector<std::string>& args, int& code) {
    // argv points into the strings of words, so words must be complete before the loop and must
    // live until the parse is done. The closing null pointer is there as in main's argv, and
    // words.size() leaves it out of the count.
    std::vector<std::string> words{"wallscrib"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string report;
    code = setup_check(parse_command_line(static_cast<int>(words.size()), argv.data()), report);
    return report;
  }

  static bool holds(const std::string& report, const std::string& text) {
    return report.find(text) != std::string::npos;
  }
};

TEST_F(SetupCheckTest, TheSampleConfigurationWouldStartALocalSession) {
  for (const char* name :
       {"wallscrib.cfg", "wscintro.txt", "wscintro.ani", "wscins.txt", "wschelp.txt"}) {
    dir.write_file(name, asset(name));
  }
  const std::string sample = asset("wallscrib.cfg");
  const auto before = folder_state();
  int code = -1;
  const std::string report = check({"/check", "./wallscrib.cfg"}, code);
  EXPECT_EQ(code, 0) << report;
  // Line numbers are looked up in the sample, so its lines may move without breaking the test,
  // while a changed key or value does break it. The board is reported as not there yet, and the
  // folder comparison below proves that the check did not create it.
  for (const std::string& line : {
           "  line " + number_of_line(sample, "SYSOPSECURITY: 100") +
               ": SYSOPSECURITY: 100\n"
               "      sets: callers from security level 100 are sysops\n",
           std::string("      sets: no port (COM 0: a local session)\n"),
           "  line " + number_of_line(sample, "LOCAL") +
               ": LOCAL\n      sets: a local session at the console\n",
           "  line " + number_of_line(sample, "RESETLINE: 2000") +
               ": RESETLINE: 2000\n"
               "      sets: the board is cut back when it would grow past 2000 lines\n",
           std::string("  no port: a local session at the console\n"),
           std::string("  callers log in by name and password\n"),
           std::string("  wscrib.brd (board): not there yet; it is created when first needed\n"),
           std::string("  wscintro: wscintro.ani and wscintro.txt can be read\n"),
           std::string("Nothing would stop a session from starting.\n"),
       }) {
    EXPECT_TRUE(holds(report, line)) << line << "\nin:\n" << report;
  }
  EXPECT_EQ(folder_state(), before);
}

TEST_F(SetupCheckTest, SaysWhatEachLineSetOrWhyItWasIgnored) {
  dir.write_file("door.cfg",
                 "' a comment\n"
                 "\n"
                 "PORT: 1\n"
                 "BAUD: 2400\n"
                 "PORT: 2\n"
                 "PLAN\n"
                 "SAVE OLD\n"
                 "SYSOPSECURTY: 5\n"
                 "LOCAL\n");
  int code = -1;
  const std::string report = check({"door.cfg", "/check"}, code);
  const char* expected =
      "Configuration file door.cfg:\n"
      "  line 3: PORT: 1\n"
      "      sets: the port is COM1\n"
      "  line 4: BAUD: 2400\n"
      "      sets: the line speed is 2400 bit/s\n"
      "  line 5: PORT: 2\n"
      "      sets: the port is COM2; this replaces line 3\n"
      "  line 6: PLAN\n"
      "      sets: every caller must have a password (LAN found inside the line: keys match "
      "anywhere)\n"
      "  line 7: SAVE OLD\n"
      "      ignored: the board's keys SAVEOLD and RESETLINE: take no blanks inside\n"
      "  line 8: SYSOPSECURTY: 5\n"
      "      ignored: it holds none of the keys (a misspelt key is ignored)\n"
      "  line 9: LOCAL\n"
      "      sets: a local session at the console\n"
      "  (2 lines are blank or comments)\n";
  EXPECT_TRUE(holds(report, expected)) << report;
}

TEST_F(SetupCheckTest, SaysWhichCharacterSetTheCallersGet) {
  dir.write_file("door.cfg",
                 "CHARSET: utf8\n"
                 "CHARSET: AUTO\n"
                 "CHARSET: KOI8\n"
                 "CHARSET: CP437\n"
                 "LOCAL\n");
  int code = -1;
  const std::string report = check({"door.cfg", "/check"}, code);
  const char* expected =
      "  line 1: CHARSET: utf8\n"
      "      sets: callers are sent UTF-8 and what they type is turned back into code page "
      "437\n"
      "  line 2: CHARSET: AUTO\n"
      "      sets: each caller's terminal that takes ANSI is asked whether it shows UTF-8";
  EXPECT_TRUE(holds(report, expected)) << report;
  EXPECT_TRUE(holds(report,
                    "  line 3: CHARSET: KOI8\n"
                    "      sets: \"KOI8\" names no character set (CP437, UTF8 or AUTO): "
                    "ignored"))
      << report;
  EXPECT_TRUE(holds(report,
                    "  line 4: CHARSET: CP437\n"
                    "      sets: callers are sent the board's code page 437 bytes as they "
                    "are"))
      << report;
}

TEST_F(SetupCheckTest, SaysWhereTheCallLogGoesAndWarnsWhenItCanNotBeWritten) {
  ::mkdir("logs", 0700);
  // The folder logs exists, so the first path brings no warning; the second path's folder is
  // expected to be missing, so it does. The first log is only looked at: the check must not leave
  // an empty file behind.
  dir.write_file("door.cfg",
                 "LOG: logs/calls.log\n"
                 "LOG: /home/alan/LOCAL.log\n"
                 "LOCAL\n");
  int code = -1;
  const std::string report = check({"door.cfg", "/check"}, code);
  // A path holding other keys' words is the log's all the same.
  EXPECT_TRUE(holds(report,
                    "  line 1: LOG: logs/calls.log\n"
                    "      sets: the call log goes to the system log and is appended to "
                    "logs/calls.log\n"
                    "  line 2: LOG: /home/alan/LOCAL.log\n"
                    "      sets: the call log goes to the system log and is appended to "
                    "/home/alan/LOCAL.log; this replaces line 1\n"
                    "      warning: the call log file can not be created (No such file or "
                    "directory): sessions run, their events go to the system log only"))
      << report;
  EXPECT_FALSE(dir.exists("logs/calls.log"));
}

// Values a session would start with but no sysop wants: every caller the sysop, a port that
// does not exist, line settings no port takes.
TEST_F(SetupCheckTest, WarnsAboutValuesThatHandOutRightsOrCanNotWork) {
  // The rows sit at the edges of the ranges: sysop level 0 warns and 1 does not, ports 0 and 4
  // pass while -1 and 9 do not, data bits are 7 or 8 and stop bits 1 or 2. 65537 is 65536 + 1, and
  // just the 1 is kept, as in a 16-bit number. A lower-case parity is accepted.
  const struct {
    const char* line;
    const char* warning;  // empty: none
  } cases[] = {
      {"SYSOPSECURITY: -1",
       "every caller who logs in by name and password (level 0) is a sysop, and so is nearly "
       "every caller a BBS sends: the sysop's level is 1 or more"},
      {"SYSOPSECURITY: 0",
       "every caller who logs in by name and password (level 0) is a sysop, and so is nearly "
       "every caller a BBS sends: the sysop's level is 1 or more"},
      {"SYSOPSECURITY: 1", ""},
      {"PORT: 9",
       "COM ports are 0 to 4: with a speed the session stops (\"Can not determine port!\"), "
       "without one it is a local session"},
      {"PORT: -1",
       "COM ports are 0 to 4: with a speed the session stops (\"Can not determine port!\"), "
       "without one it is a local session"},
      {"PORT: 65537", "COM ports are 0 to 4: 65537 is taken as 1"},
      {"PORT: 4", ""},
      {"PORT: 0", ""},
      {"PARAMS: Q99",
       "\"Q99\" is not a parity (N, E or O), data bits (7 or 8) and stop bits (1 or 2), as in "
       "N81: the port does not open when the door waits for callers"},
      {"PARAMS: N91",
       "\"N91\" is not a parity (N, E or O), data bits (7 or 8) and stop bits (1 or 2), as in "
       "N81: the port does not open when the door waits for callers"},
      {"PARAMS: E73",
       "\"E73\" is not a parity (N, E or O), data bits (7 or 8) and stop bits (1 or 2), as in "
       "N81: the port does not open when the door waits for callers"},
      {"PARAMS: e71", ""},
      {"PARAMS: O82", ""},
      {"PARAMS: N812", "only its first three characters, N81, count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    dir.write_file("door.cfg", std::string("LOCAL\n") + c.line + "\n");
    int code = -1;
    const std::string report = check({"/check", "door.cfg"}, code);
    EXPECT_EQ(code, 0) << report;
    const std::string warning = c.warning;
    // Both spellings are looked for because the search minds case: "warning" stands under the line
    // and "Warnings:" heads the closing list.
    if (warning.empty()) {
      EXPECT_FALSE(holds(report, "warning")) << report;
      EXPECT_FALSE(holds(report, "Warnings:")) << report;
      continue;
    }
    EXPECT_TRUE(holds(report, "  line 2: " + std::string(c.line) + "\n      sets: ")) << report;
    EXPECT_TRUE(holds(report, "\n      warning: " + warning + "\n")) << report;
    EXPECT_TRUE(holds(report, "Warnings:\n  line 2: " + warning +
                                  "\nNothing would stop a session from starting.\n"))
        << report;
  }
}

// Who the session takes for the sysop, and who gets the first record of an empty callers' file.
TEST_F(SetupCheckTest, SaysWhoTheSysopIs) {
  // The part the rows share: without SYSOPSECURITY: the level is 32000, and the first record
  // counts as well. SYSOP: and a DORINFO drop file each add a name to this; DOOR32.SYS has no line
  // for the sysop's name.
  const std::string sysops =
      "  sysops: callers from security level 32000, the caller in the "
      "first record of wscrib.dat";
  // When a BBS sends the caller, the first record is held back, since he would otherwise become
  // sysop just by coming first. It is kept for the name in SYSOP:, or else for the drop file's
  // sysop. In a local session the first to register takes it, unless SYSOP: names someone.
  const struct {
    const char* what;
    std::string config;
    std::string drop = {};  // the file the config names; empty for none
    std::string says;
  } cases[] = {
      {.what = "a DORINFO caller",
       .config = "DORINFO: DORINFO1.DEF\n",
       .drop = dorinfo(12),
       .says = sysops + ", ANN SYSOP (the drop file)\n  on an empty wscrib.dat the first record "
                        "is kept for ANN SYSOP: a caller the BBS sends first gets the next\n"},
      {.what = "a DORINFO caller with SYSOP:",
       .config = "DORINFO: DORINFO1.DEF\nSYSOP: Mary Jones\n",
       .drop = dorinfo(12),
       .says = sysops + ", MARY JONES (SYSOP:), ANN SYSOP (the drop file)\n  on an empty "
                        "wscrib.dat the first record is kept for MARY JONES: a caller the BBS "
                        "sends first gets the next\n"},
      {.what = "a DOOR32.SYS caller",
       .config = "DORINFO: door32.sys\n",
       .drop = "0\r\n0\r\n38400\r\nSome BBS\r\n1\r\nJohn Smith\r\nJohnny\r\n10\r\n30\r\n1\r\n3\r\n",
       .says = sysops + "\n  on an empty wscrib.dat the first record is kept for the sysop, who is "
                        "named by nobody (SYSOP: names one): a caller the BBS sends first gets "
                        "the next\n"},
      {.what = "a local session",
       .config = "LOCAL\n",
       .says = sysops + "\n  on an empty wscrib.dat the first caller to register takes the "
                        "first record\n"},
      {.what = "a local session with SYSOP:",
       .config = "LOCAL\nSYSOP: Bob\n",
       .says = sysops + ", BOB (SYSOP:)\n  on an empty wscrib.dat the first record goes to BOB: "
                        "whoever else registers first gets the next\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write_file("door.cfg", c.config);
    if (!c.drop.empty()) {
      dir.write_file(c.config.find("door32") != std::string::npos ? "door32.sys" : "DORINFO1.DEF",
                     c.drop);
    }
    int code = -1;
    const std::string report = check({"/check", "door.cfg"}, code);
    EXPECT_TRUE(holds(report, c.says)) << report;
  }
}

TEST_F(SetupCheckTest, ALineLongerThanAPieceIsReportedOnce) {
  // The line has 14 + 250 = 264 characters, far more than the 99 the board's keys are read by. If
  // each piece counted as a line, LOCAL would get a higher number than 2.
  dir.write_file("door.cfg", "INITSTRING: AT" + std::string(250, 'Z') + "\nLOCAL\n");
  int code = -1;
  const std::string report = check({"/check", "door.cfg"}, code);
  EXPECT_TRUE(holds(report, "  line 2: LOCAL\n")) << report;
  EXPECT_EQ(code, 0) << report;
}

TEST_F(SetupCheckTest, ControlCharactersInTheFilesAreShownByName) {
  // Built by length, because a zero byte inside a literal would end the text there when it is
  // joined to a string.
  const std::string nul(1, '\0');
  dir.write_file("door.cfg",
                 "PORT: 0\x1b[2J\x07\nDORINFO: DORINFO1.DEF\n"
                 "INITSTRING: AT\x1b]0;owned\x07\n' " +
                     nul + "\x1b[31m\nBAUD:" + nul + "\x1b\n");
  std::string drop = dorinfo(12);
  drop.replace(0, 8, "TEST\x1b[5mBBS\x9b");
  dir.write_file("DORINFO1.DEF", drop);
  int code = -1;
  const std::string report = check({"/check", "door.cfg"}, code);
  for (const char c : report) {
    // Only \n and the bytes 0x20 to 0x7e may appear. A byte such as 0x9b is caught whether char is
    // signed or not: it is negative in one case and above 0x7f in the other.
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c) << " in\n" << report;
  }
  // Controls such as escape get a name, and 0x9b is shown by its hex value. The init command is in
  // capitals where the report says what was set, while the line itself is quoted as it was
  // written.
  for (const std::string line : {
           "  line 1: PORT: 0<ESC>[2J<BEL>\n",
           "  line 3: INITSTRING: AT<ESC>]0;owned<BEL>\n"
           "      sets: the modem's init command is \"AT<ESC>]0;OWNED<BEL>\"\n",
           "  line 5: BAUD:<NUL><ESC>\n",
           "  line 1 (BBS name): TEST<ESC>[5mBBS<9B>\n",
       }) {
    EXPECT_TRUE(holds(report, line)) << line << "\nin:\n" << report;
  }
}

// One row of the parameterised test below. The defaults let a row leave out config or drop, and an
// empty one means that the file is not written at all.
struct StopCase {
  const char* what;
  std::string config = {};
  std::string drop = {};  // DORINFO1.DEF; empty for none
  std::vector<std::string> args;
  std::string stop;  // what the report says would stop the session
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.what; }

class SetupCheckStops : public SetupCheckTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SetupCheckStops, NamesWhatWouldStopASession) {
  const StopCase& c = GetParam();
  if (!c.config.empty()) dir.write_file("door.cfg", c.config);
  if (!c.drop.empty()) dir.write_file("DORINFO1.DEF", c.drop);
  // COM1 links to a device that does not exist, so a row that gets as far as opening the port
  // fails there, while the other rows show that their own reason is reported.
  ASSERT_EQ(symlink("/nonexistent/ttyUSB7", "COM1"), 0);
  const auto before = folder_state();
  int code = -1;
  const std::string report = check(c.args, code);
  EXPECT_EQ(code, 1) << report;
  // The reason must stand right behind the heading, so it is the first one given. The folder
  // comparison after it shows that a failing check changes nothing either.
  EXPECT_TRUE(holds(report, "A session would not start:\n  " + c.stop + "\n")) << report;
  EXPECT_EQ(folder_state(), before);
  // Nothing was left for the end of a program that is not running a session.
  EXPECT_EQ(session.door.online, 0);
}

// The `what` of a row becomes part of the test's name, where googletest takes only letters, digits
// and underscores, and no name twice. Among the rows, PORT: 5 with a speed stops a session
// although LOCAL is set, and two ways to the caller are refused even when each would do alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupCheckStops,
    ::testing::Values(
        StopCase{.what = "no_configuration_file_named",
                 .args = {"/check"},
                 .stop = "Can not open configuration file:"},
        StopCase{.what = "configuration_file_missing",
                 .args = {"/check", "nosuch.cfg"},
                 .stop = "Can not open configuration file: nosuch.cfg"},
        StopCase{.what = "drop_file_missing",
                 .config = "DORINFO: dorinfo1.def\n",
                 .args = {"/check", "door.cfg"},
                 .stop = "Can not open DORINFOx.DEF file: dorinfo1.def"},
        StopCase{.what = "drop_file_ends_early",
                 .config = "DORINFO: DORINFO1.DEF\n",
                 .drop = dorinfo(11),
                 .args = {"/check", "door.cfg"},
                 .stop = "Problem reading dorinfo file!!"},
        StopCase{.what = "waiting_for_callers_without_a_port",
                 .config = "PORT: 0\n",
                 .args = {"/check", "door.cfg", "/wfc"},
                 .stop = "Can not wait for callers. Port or Baud set at 0."},
        StopCase{.what = "a_port_beyond_com4",
                 .config = "PORT: 5\nBAUD: 2400\nLOCAL\n",
                 .args = {"/check", "door.cfg"},
                 .stop = "Can not determine port!"},
        StopCase{.what = "the_port_does_not_open",
                 .config = "DORINFO: DORINFO1.DEF\n",
                 .drop = dorinfo(12),
                 .args = {"/check", "door.cfg"},
                 .stop = "Failure opening comm port!! COM1 is ./COM1 -> /nonexistent/ttyUSB7: "
                         "No such file or directory"},
        StopCase{.what = "two_ways_to_the_caller",
                 .config = "PORT: 1\nBAUD: 2400\n",
                 .args = {"/check", "door.cfg", "/stdio", "/wfc"},
                 .stop = "Only one of /wfc, /stdio, /connect:, /telnet and /ssh can be given!"},
        StopCase{.what = "connect_without_a_port_number",
                 .config = "DORINFO: DORINFO1.DEF\n",
                 .drop = dorinfo(12),
                 .args = {"/check", "door.cfg", "/connect:99999"},
                 .stop = "Not a port number for /connect: \"99999\""}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.what); });

// Where the caller would be when it is not a COM port; the check looks without connecting.
TEST_F(SetupCheckTest, SaysWhereACallerOffTheComPortWouldBe) {
  dir.write_file("door.cfg", "DORINFO: DORINFO1.DEF\n");
  dir.write_file("DORINFO1.DEF", dorinfo(12));
  LoopbackListener listener;
  const std::string port = listener.port_text();

  int code = -1;
  std::string report = check({"/check", "door.cfg", "/connect:" + port}, code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_TRUE(holds(report, "  the caller is reached by connecting to 127.0.0.1 port " + port +
                                ": something listens there now\n"))
      << report;
  listener.close_now();
  report = check({"/check", "door.cfg", "/connect:" + port}, code);
  EXPECT_TRUE(holds(report, "port " + port + ": nothing listens there now")) << report;

  // /stdio changes just the way to the caller: the drop file is still read, and the caller in it
  // needs no login. With /telnet and /ssh the same configuration names a drop file too, but it is
  // left unread and the caller has to log in.
  report = check({"/check", "door.cfg", "/stdio"}, code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_TRUE(holds(report,
                    "  the caller is on standard input and output, raw bytes (the BBS "
                    "handles telnet); standard error "))
      << report;
  EXPECT_TRUE(holds(report, "  the drop file's caller is taken as logged in\n")) << report;

  // A telnet connection of the door's own reads no drop file.
  report = check({"/check", "door.cfg", "/telnet"}, code);
  EXPECT_FALSE(holds(report, "Drop file")) << report;
  EXPECT_TRUE(holds(report, "speaking telnet with the door")) << report;
  EXPECT_TRUE(holds(report, "  callers log in by name and password\n")) << report;

  // Nor does an SSH caller's, who is not handed over by a BBS either.
  report = check({"/check", "door.cfg", "/ssh"}, code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_FALSE(holds(report, "Drop file")) << report;
  EXPECT_TRUE(holds(report, "an SSH session that sshd starts the door in")) << report;
  EXPECT_TRUE(holds(report, "  callers log in by name and password\n")) << report;
  EXPECT_TRUE(holds(report, "the first caller to register takes the first record")) << report;
}

TEST_F(SetupCheckTest, AStartThatWouldFailDoesNotConnectToTheBbs) {
  // Non-blocking, so that accept_one() below comes back at once with a negative number when nobody
  // has connected, instead of waiting for a caller.
  LoopbackListener listener(/*non_blocking=*/true);
  const std::string port = listener.port_text();
  int code = -1;
  const std::string report = check({"/check", "nosuch.cfg", "/connect:" + port}, code);
  EXPECT_EQ(code, 1) << report;
  EXPECT_TRUE(holds(report, "  Can not open configuration file: nosuch.cfg\n")) << report;
  // Nobody connected: a caller waiting there is not told anything by a check.
  EXPECT_LT(listener.accept_one(), 0);
}

TEST_F(SetupCheckTest, ADoor32FileIsShownWithItsOwnLines) {
  dir.write_file("door.cfg", "DORINFO: door32.sys\n");
  dir.write_file("door32.sys",
                 "2\r\n7\r\n38400\r\nSome BBS 1.0\r\n1\r\nJohn Smith\r\nJohnny\r\n"
                 "10\r\n30\r\n1\r\n3\r\n");
  int code = -1;
  const std::string report = check({"/check", "door.cfg"}, code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_TRUE(holds(report,
                    "Drop file door32.sys:\n"
                    "  line 1 (comm type (0 local, 1 serial, 2 telnet)): 2\n"
                    "  line 2 (descriptor of the caller's line): 7\n"))
      << report;
  EXPECT_TRUE(holds(report, "  line 11 (node): 3\n")) << report;
  EXPECT_TRUE(holds(report,
                    "  the caller is on descriptor 7, a socket the door speaks telnet on, which "
                    "the BBS passes when it starts the door (the check can not see it)\n"))
      << report;
}

TEST_F(SetupCheckTest, AHandleOfMinusOneIsNotUsedWithStandardIoOrAConnectionBack) {
  dir.write_file("door.cfg", "DORINFO: DOOR32.SYS\n");
  dir.write_file("DOOR32.SYS",
                 "2\r\n-1\r\n38400\r\nENiGMA 0.0.14\r\n1\r\nJohn Smith\r\nJohnny\r\n"
                 "10\r\n30\r\n1\r\n3\r\n");
  int code = -1;
  std::string report = check({"/check", "/stdio", "door.cfg"}, code);
  EXPECT_EQ(code, 0) << report;
  EXPECT_TRUE(holds(report,
                    "  line 2 (descriptor of the caller's line, not used with /stdio or "
                    "/connect:): -1\n"))
      << report;
  EXPECT_TRUE(holds(report, "Nothing would stop a session from starting.\n")) << report;
  // Where the caller would be on that handle, -1 is none.
  report = check({"/check", "door.cfg"}, code);
  EXPECT_EQ(code, 1) << report;
  EXPECT_TRUE(holds(report,
                    "is \"-1\", no handle, but line 1 says the caller is on a telnet "
                    "socket: a BBS that writes -1 starts the door with /stdio or "
                    "/connect:PORT!!\n"))
      << report;
}

TEST_F(SetupCheckTest, SaysWhatTheSessionMakesOfTheMinutesLeft) {
  ASSERT_EQ(symlink("/dev/null", "COM1"), 0);
  // A BBS caller with -5 or 0 minutes gets a session that ends at once, which counts as exit code
  // 1. COM0 and 0 BAUD make the last row a local session, where 2 minutes or less become 45, so
  // the same -5 is no obstacle there.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string drop_name;
    std::string drop;
    std::string says;  // a line of the session's part of the report
    std::string verdict;
  } cases[] = {
      {.what = "a BBS caller with a debt of time",
       .args = {"/check", "/stdio", "door.cfg"},
       .drop_name = "DORINFO1.DEF",
       .drop = dorinfo(11) + "-5\r\n",
       .says = "  the caller has no time left: the session ends at once with \"Over time "
               "limit!\"\n",
       .verdict = "A session would start and end at once:\n  The caller has no time left (-5 "
                  "minutes): the session ends with \"Over time limit!\" before the menu.\n"},
      {.what = "a DOOR32.SYS caller with none",
       .args = {"/check", "/connect:2323", "door.cfg"},
       .drop_name = "DOOR32.SYS",
       .drop = "2\n-1\n0\nBBS\n1\nJohn Smith\n\n10\n0\n1\n1\n",
       .says = "  the caller has no time left: the session ends at once with \"Over time "
               "limit!\"\n",
       .verdict = "  The caller has no time left (0 minutes)"},
      {.what = "a local caller with a debt of time gets the local rule",
       .args = {"/check", "door.cfg"},
       .drop_name = "DORINFO1.DEF",
       .drop = "BBS\r\nA\r\nB\r\nCOM0\r\n0 BAUD\r\n\r\nJOHN\r\nSMITH\r\nHERE\r\n1\r\n10\r\n-5\r\n",
       .says = "  a session at the console with 2 minutes or less gets 45 minutes\n",
       .verdict = "Nothing would stop a session from starting.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write_file("door.cfg", "DORINFO: " + c.drop_name + "\n");
    dir.write_file(c.drop_name, c.drop);
    int code = -1;
    const std::string report = check(c.args, code);
    EXPECT_TRUE(holds(report, c.says)) << report;
    EXPECT_TRUE(holds(report, c.verdict)) << report;
    // The verdict's own wording decides which code is expected, so a new row whose session may
    // start has to begin its verdict with "Nothing".
    EXPECT_EQ(code, c.verdict.starts_with("Nothing") ? 0 : 1) << report;
    std::remove(c.drop_name.c_str());
  }
}

TEST_F(SetupCheckTest, AUserDataFileThatCanNotBeOpenedStopsTheLogin) {
  dir.write_file("door.cfg", "LOCAL\n");
  // A folder under the file's name can not be opened for writing by anybody, root included; taking
  // away a file's rights would not stop root.
  ASSERT_EQ(mkdir(user_file_name, 0700), 0);
  int code = -1;
  const std::string report = check({"/check", "door.cfg"}, code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(holds(report, "  wscrib.dat (callers): is not a regular file\n")) << report;
  EXPECT_TRUE(holds(report, "  Can not open user data file: wscrib.dat\n")) << report;
}

TEST_F(SetupCheckTest, TheBoardsLockIsTakenAndGivenBack) {
  dir.write_file("door.cfg", "LOCAL\nMULTINODE\n");
  dir.write_file(board_file_name, std::string(80, '\0'));
  int code = -1;
  std::string report = check({"/check", "door.cfg"}, code);
  EXPECT_TRUE(holds(report,
                    "  wscrib.brd (board): can be read and written; the board's lock can be "
                    "taken\n"))
      << report;

  // Another node appending just now holds it.
  File other;
  ASSERT_TRUE(other.open(board_file_name, OpenMode::read_write));
  // The holder is in the same process as the check, so the test rests on locks that belong to the
  // open file; locks kept per process would not conflict here. A held lock is reported but does
  // not stop a session, so the code stays 0.
  ASSERT_TRUE(other.try_lock(board_lock_offset, board_lock_length));
  report = check({"/check", "door.cfg"}, code);
  EXPECT_TRUE(holds(report, "its lock is held by another node just now")) << report;
  EXPECT_EQ(code, 0);
  // Given up before the last part, so that a lock left behind by the check is what would make that
  // part fail.
  other.close();

  // The check let go of it: a node can take it.
  File node;
  ASSERT_TRUE(node.open(board_file_name, OpenMode::read_write));
  EXPECT_TRUE(node.try_lock(board_lock_offset, board_lock_length));
}

TEST_F(SetupCheckTest, ShowsTheDropFileLineByLineAndTheCallerItGives) {
  dir.write_file("door.cfg", "DORINFO: DORINFO1.DEF\n");
  dir.write_file("DORINFO1.DEF", dorinfo(12));
  // The link points nowhere, so the port can not be opened, yet the drop file and the caller must
  // still be reported in full. The passage expected for the port therefore ends at the arrow, and
  // the exit code is not looked at.
  ASSERT_EQ(symlink("/nonexistent/ttyUSB7", "COM1"), 0);
  int code = -1;
  const std::string report = check({"/check", "door.cfg"}, code);
  EXPECT_TRUE(holds(report,
                    "Drop file DORINFO1.DEF:\n"
                    "  line 1 (BBS name): TEST BBS\n"
                    "  line 2 (sysop's first name): ANN\n"))
      << report;
  EXPECT_TRUE(holds(report, "  line 12 (minutes left): 30\n")) << report;
  EXPECT_TRUE(holds(report,
                    "  caller JOHN SMITH of HERE, security level 10, 30 minutes, ANSI on\n"
                    "  the caller is on COM1 at 2400N81: COM1 is ./COM1 -> "))
      << report;
  EXPECT_TRUE(holds(report, "  the drop file's caller is taken as logged in\n")) << report;
}

}  // namespace
