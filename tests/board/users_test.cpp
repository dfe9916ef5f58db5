#include "board/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_session.h"
#include "board/fresh_board.h"
#include "board/user_bytes.h"
#include "door/door_fixture.h"
#include "door/session.h"
#include "platform/file.h"
#include "platform/testing/fault_injection.h"

namespace {

const std::string c11 = "\x1b[1;36m";
const std::string c12 = "\x1b[1;31m";
const std::string c14 = "\x1b[1;33m";
const std::string c15 = "\x1b[1;37m";

const std::string welcome = c14 + "                         Welcome to Wallscrib!\r\n" + c15 +
                            "\r\n" +
                            "To use all the features of Wallscrib!, you need to enter your name." +
                            "\r\n\r\n" + c14 + "Please enter your name(or <E>xit) - " + c11;

std::string enter_password(const std::string& stars) {
  return c14 + "Enter your password - " + c11 + stars + "\r\n";
}
const std::string invalid = c12 + "Invalid password!\r\n";

class LoginTest : public RemoteFixture {
 protected:
  void fresh() override { fresh_board(); }
  void SetUp() override {
    RemoteFixture::SetUp();
    session.door.sysop_security = 200;
    session.door.security = 10;
  }
  void TearDown() override {
    board_session.users = UsersState{};
    RemoteFixture::TearDown();
  }
  std::string users() const { return dir.read_file(user_file_name); }
  void write_users(const std::vector<std::string>& records, const std::string& tail = "") const {
    std::string bytes;
    for (const std::string& r : records) bytes += r;
    dir.write_file(user_file_name, bytes + tail);
  }
  int login() {
    return exit_code_of([] { user_login(); });
  }
  bool screen_shows(const std::string& text) const {
    for (int row = 1; row <= 25; ++row) {
      if (screen_row(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(UserRecordLayout, FieldsSitAtTheirOffsets) {
  UserRecord record{};
  std::strcpy(record.name, "JOHN SMITH");
  record.last_read = 0x01020304;
  std::strcpy(record.password, "SECRET");
  std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
  EXPECT_EQ(bytes, user_bytes("JOHN SMITH", 0x01020304, "SECRET"));
}

TEST_F(LoginTest, FirstCallerEverRegistersAndBecomesTheSysop) {
  session.door.password_login = 1;
  session.door.user_name[0] = '\0';
  line.send("john smith\ry\rabc\rabc\r");
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(received(), welcome + "john smith\r\n" + c12 + "\r\nYour name is not on file!" + c14 +
                            " Are you a new user? (Y/n) - " + c11 + "y\r\n" + c14 + "\r\n" +
                            "Enter a password (8 characters maximum) - " + c11 + "***\r\n" + c14 +
                            "Re-enter the password for verification  - " + c11 + "***\r\n" + c14 +
                            c14);
  EXPECT_EQ(users(), user_bytes("JOHN SMITH", 0, "ABC"));
  EXPECT_EQ(board_session.users.index, 1);
  EXPECT_EQ(session.door.is_sysop, 1);
  EXPECT_EQ(session.door.security, 200);
  EXPECT_STREQ(session.door.user_name, "JOHN SMITH");
}

TEST_F(LoginTest, UserDataFileIsCreatedPrivate) {
  ASSERT_EQ(login(), -1);
  struct stat info {};
  ASSERT_EQ(stat(user_file_name, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LoginTest, DropFileCallerIsRegisteredWithoutAQuestion) {
  write_users({user_bytes("THE SYSOP", 12, "PW")});
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(received(), c14);
  EXPECT_EQ(users(), user_bytes("THE SYSOP", 12, "PW") + user_bytes("JOHN SMITH", 0, ""));
  EXPECT_EQ(board_session.users.index, 2);
  EXPECT_EQ(session.door.is_sysop, 0);
  EXPECT_EQ(session.door.security, 10);
}

TEST_F(LoginTest, DropFileNameIsStoredInCapitalsAndFoundAgain) {
  set_text(session.door.user_name, "Mary Jones");
  ASSERT_EQ(login(), -1);
  EXPECT_EQ(users(), user_bytes("MARY JONES", 0, ""));
  board_session.users = UsersState{};
  set_text(session.door.user_name, "mary JONES");
  ASSERT_EQ(login(), -1);
  EXPECT_EQ(users().size(), 77u);
  EXPECT_EQ(board_session.users.index, 1);
}

TEST_F(LoginTest, ANameTooLongForTheRecordStillFindsItsRecord) {
  const std::string long_name(70, 'Q');
  set_text(session.door.user_name, long_name);
  ASSERT_EQ(login(), -1);
  EXPECT_EQ(users(), user_bytes(std::string(63, 'Q'), 0, ""));
  board_session.users = UsersState{};
  set_text(session.door.user_name, long_name);
  ASSERT_EQ(login(), -1);
  EXPECT_EQ(users().size(), 77u);
}

TEST_F(LoginTest, LowerCaseNameAndPasswordMatchTheStoredCapitals) {
  session.door.password_login = 1;
  session.door.user_name[0] = '\0';
  write_users({user_bytes("SYSOP", 0, "X"), user_bytes("JOHN SMITH", 40, "SECRET")});
  line.send("John Smith\rsecret\r");
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(received(), welcome + "John Smith\r\n" + enter_password("******") + c14);
  EXPECT_EQ(board_session.users.index, 2);
  EXPECT_EQ(board_session.users.record.last_read, 40);
  EXPECT_STREQ(board_session.users.record.name, "JOHN SMITH");
  EXPECT_EQ(session.door.is_sysop, 0);
}

TEST_F(LoginTest, TheRecordOnFileOneIsTheSysop) {
  write_users({user_bytes("JOHN SMITH", 5, "")});
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(board_session.users.index, 1);
  EXPECT_EQ(session.door.is_sysop, 1);
  EXPECT_EQ(session.door.security, 200);
  EXPECT_EQ(users(), user_bytes("JOHN SMITH", 5, ""));  // nothing written without LAN
}

TEST_F(LoginTest, FiveWrongPasswordsEndTheProgram) {
  session.door.password_login = 1;
  write_users({user_bytes("JOHN SMITH", 0, "RIGHT")});
  line.send("w1\rw2\rw3\rw4\rw5\rright\r");
  EXPECT_EQ(login(), 0);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += enter_password("**") + invalid;
  expected += c12 + "\r\nExcessive password attempts!";
  EXPECT_EQ(received(), expected);
  EXPECT_EQ(session.door.is_sysop, 0);
}

TEST_F(LoginTest, TheFifthTryMayStillBeRight) {
  session.door.password_login = 1;
  write_users({user_bytes("JOHN SMITH", 0, "RIGHT")});
  line.send("w1\rw2\rw3\rw4\rRight\r");
  EXPECT_EQ(login(), -1);
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += enter_password("**") + invalid;
  EXPECT_EQ(received(), expected + enter_password("*****") + c14);
}

TEST_F(LoginTest, RecordWithoutPasswordPassesWithoutAPrompt) {
  session.door.password_login = 1;
  write_users({user_bytes("SYSOP", 0, "X"), user_bytes("JOHN SMITH", 0, "")});
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(received(), c14);
  EXPECT_EQ(board_session.users.index, 2);
}

struct FirstRecordCase {
  const char* what;
  uint8_t bbs_handover = 1;
  uint8_t password_login = 0;
  const char* named_sysop = "";  // "SYSOP:"
  const char* drop_sysop = "";   // the drop file's sysop
  const char* caller = "JOHN SMITH";
  std::vector<std::string> records = {};  // the file after the first session
  int32_t index = 2;
  uint8_t is_sysop = 0;
};

// Who takes the first record of an empty file, and with it the sysop's rights for good: never a
// caller a BBS hands over (it comes before the sysop ever runs the door), unless it is the
// named sysop; on the door's own board whoever registers first, when it is the named sysop.
TEST_F(LoginTest, TheFirstRecordOfAnEmptyFileIsKeptForTheSysop) {
  const FirstRecordCase cases[] = {
      {.what = "a BBS caller; the drop file names the sysop",
       .drop_sysop = "ANN SYSOP",
       .records = {user_bytes("ANN SYSOP", 0, ""), user_bytes("JOHN SMITH", 0, "")}},
      {.what = "a BBS caller; SYSOP: names the sysop before the drop file does",
       .named_sysop = "THE BOSS",
       .drop_sysop = "ANN SYSOP",
       .records = {user_bytes("THE BOSS", 0, ""), user_bytes("JOHN SMITH", 0, "")}},
      {.what = "a BBS caller; nobody named",
       .records = {user_bytes("", 0, ""), user_bytes("JOHN SMITH", 0, "")}},
      {.what = "the sysop the drop file names",
       .drop_sysop = "ANN SYSOP",
       .caller = "ann sysop",
       .records = {user_bytes("ANN SYSOP", 0, "")},
       .index = 1,
       .is_sysop = 1},
      {.what = "the sysop SYSOP: names",
       .named_sysop = "JOHN SMITH",
       .drop_sysop = "ANN SYSOP",
       .records = {user_bytes("JOHN SMITH", 0, "")},
       .index = 1,
       .is_sysop = 1},
      {.what = "a caller on a BBS's line without a drop file",
       .password_login = 1,
       .named_sysop = "THE BOSS",
       .records = {user_bytes("THE BOSS", 0, ""), user_bytes("JOHN SMITH", 0, "PW")}},
      {.what = "the door's own board; nobody named",
       .bbs_handover = 0,
       .password_login = 1,
       .records = {user_bytes("JOHN SMITH", 0, "PW")},
       .index = 1,
       .is_sysop = 1},
      {.what = "the door's own board; SYSOP: names another",
       .bbs_handover = 0,
       .password_login = 1,
       .named_sysop = "THE BOSS",
       .records = {user_bytes("THE BOSS", 0, ""), user_bytes("JOHN SMITH", 0, "PW")}},
      {.what = "the door's own board; SYSOP: names the caller",
       .bbs_handover = 0,
       .password_login = 1,
       .named_sysop = "JOHN SMITH",
       .records = {user_bytes("JOHN SMITH", 0, "PW")},
       .index = 1,
       .is_sysop = 1},
  };
  for (const FirstRecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (const std::string& r : c.records) expected += r;
    // The first session registers the caller; the next one finds the same record and rights.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      board_session.users = UsersState{};
      if (run == 1) std::remove(user_file_name);
      session.door.bbs_handover = c.bbs_handover;
      session.door.password_login = c.password_login;
      set_text(session.door.named_sysop, c.named_sysop);
      set_text(session.door.sysop_name, c.drop_sysop);
      set_text(session.door.user_name, c.password_login ? "" : c.caller);
      session.door.is_sysop = 0;
      session.door.security = 10;
      if (c.password_login) {
        line.send(std::string(c.caller) + (run == 1 ? "\ry\rpw\rpw\r" : "\rpw\r"));
      }
      ASSERT_EQ(login(), -1);
      EXPECT_EQ(users(), expected);
      EXPECT_EQ(board_session.users.index, c.index);
      EXPECT_EQ(session.door.is_sysop, c.is_sysop);
      EXPECT_EQ(session.door.security, c.is_sysop ? 200 : 10);
      received();
    }
  }
}

// Every file keeps the sysop it had, and a named sysop is the sysop wherever the record is.
TEST_F(LoginTest, TheFirstRecordAndTheNamedSysopAreSysopsInAnyFile) {
  session.door.bbs_handover = 1;
  set_text(session.door.sysop_name, "ANN SYSOP");
  const std::vector<std::string> file = {user_bytes("FIRST CALLER", 0, ""),
                                         user_bytes("MARY", 0, "")};
  const struct {
    const char* caller;
    int32_t index;
    uint8_t is_sysop;
  } cases[] = {{"FIRST CALLER", 1, 1}, {"MARY", 2, 0}, {"ANN SYSOP", 3, 1}, {"JOHN SMITH", 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    board_session.users = UsersState{};
    write_users(file);
    set_text(session.door.user_name, c.caller);
    session.door.is_sysop = 0;
    ASSERT_EQ(login(), -1);
    EXPECT_EQ(board_session.users.index, c.index);
    EXPECT_EQ(session.door.is_sysop, c.is_sysop);
  }
}

// Away from the console only the name typed vouches for a caller who logs in by password: a
// sysop's account that has no password yet, or a sysop's name not on file, is not to be had.
TEST_F(LoginTest, AwayFromTheConsoleASysopsNameWithoutPasswordIsRefused) {
  const std::string refused =
      c12 + "\r\nThe sysop's account can only be opened at the console!\r\n" + welcome;
  const std::string new_user = c12 + "\r\nYour name is not on file!" + c14 +
                               " Are you a new user? (Y/n) - " + c11 + "y\r\n" + c14 + "\r\n" +
                               "Enter a password (8 characters maximum) - " + c11 + "**\r\n" + c14 +
                               "Re-enter the password for verification  - " + c11 + "**\r\n" + c14;
  const struct {
    const char* what;
    uint8_t bbs_handover;
    std::vector<std::string> records;
    std::string keys;        // the name typed, and what follows it
    std::string after_name;  // what the caller gets after the name
  } cases[] = {
      {.what = "the first record, kept for the sysop",
       .bbs_handover = 0,
       .records = {user_bytes("THE BOSS", 0, ""), user_bytes("MARY", 0, "M")},
       .keys = "the boss\re\r",
       .after_name = refused},
      {.what = "a first record a BBS caller made",
       .bbs_handover = 1,
       .records = {user_bytes("THE FIRST", 0, "")},
       .keys = "the first\re\r",
       .after_name = refused},
      {.what = "the named sysop's record elsewhere",
       .bbs_handover = 0,
       .records = {user_bytes("OLD SYSOP", 0, "S"), user_bytes("THE BOSS", 0, "")},
       .keys = "the boss\re\r",
       .after_name = refused},
      {.what = "the named sysop, not on file",
       .bbs_handover = 0,
       .records = {user_bytes("MARY", 0, "M")},
       .keys = "the boss\ry\rpw\rpw\re\r",
       .after_name = new_user + refused},
      {.what = "the named sysop first on a BBS's line",
       .bbs_handover = 1,
       .records = {},
       .keys = "the boss\ry\rpw\rpw\re\r",
       .after_name = new_user + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board_session.users = UsersState{};
    write_users(c.records);
    session.door.password_login = 1;
    session.door.bbs_handover = c.bbs_handover;
    set_text(session.door.named_sysop, "THE BOSS");
    session.door.user_name[0] = '\0';
    received();
    line.send(c.keys);
    EXPECT_EQ(login(), 0);
    const std::string name = c.keys.substr(0, c.keys.find('\r'));
    EXPECT_EQ(received(), welcome + name + "\r\n" + c.after_name + "e\r\n");
    std::string bytes;
    for (const std::string& r : c.records) bytes += r;
    EXPECT_EQ(users(), bytes);
    EXPECT_EQ(session.door.is_sysop, 0);
  }
}

// The sysop at the console: a sysop's account without a password gets one there.
class ConsoleLoginTest : public DoorFixture {
 protected:
  void fresh() override { fresh_board(); }
  void SetUp() override {
    DoorFixture::SetUp();
    session.door.sysop_security = 200;
    session.door.password_login = 1;
    session.door.user_name[0] = '\0';
    set_text(session.door.named_sysop, "THE BOSS");
  }
  void TearDown() override { board_session.users = UsersState{}; }
};

TEST_F(ConsoleLoginTest, TheConsoleGivesTheSysopsAccountItsPassword) {
  dir.write_file(user_file_name, user_bytes("THE BOSS", 4, "") + user_bytes("MARY", 0, "M"));
  type_local("the boss\rpw\rpw\r");
  ASSERT_EQ(exit_code_of([] { user_login(); }), -1);
  EXPECT_EQ(dir.read_file(user_file_name),
            user_bytes("THE BOSS", 4, "PW") + user_bytes("MARY", 0, "M"));
  EXPECT_EQ(session.door.is_sysop, 1);
  bool announced = false;
  for (int row = 1; row <= 25; ++row) {
    announced = announced || screen_row(row).starts_with("A password needs to be assigned");
  }
  EXPECT_TRUE(announced);
}

TEST_F(ConsoleLoginTest, TheNamedSysopRegistersAtTheConsoleInAFileOfCallers) {
  dir.write_file(user_file_name, user_bytes("MARY", 0, "M"));
  type_local("the boss\ry\rpw\rpw\r");
  ASSERT_EQ(exit_code_of([] { user_login(); }), -1);
  EXPECT_EQ(dir.read_file(user_file_name),
            user_bytes("MARY", 0, "M") + user_bytes("THE BOSS", 0, "PW"));
  EXPECT_EQ(board_session.users.index, 2);
  EXPECT_EQ(session.door.is_sysop, 1);
}

TEST_F(LoginTest, AnsweringNoBringsTheWelcomeBackBelow) {
  session.door.password_login = 1;
  session.door.user_name[0] = '\0';
  line.send("guest\rn\re\r");
  EXPECT_EQ(login(), 0);
  EXPECT_EQ(received(), welcome + "guest\r\n" + c12 + "\r\nYour name is not on file!" + c14 +
                            " Are you a new user? (Y/n) - " + c11 + "n\r\n" + welcome + "e\r\n");
  EXPECT_EQ(users(), "");
  EXPECT_STREQ(session.door.user_name, "E");
}

TEST_F(LoginTest, NameEEndsTheProgramWhateverItsBlanks) {
  for (const char* answer : {"E\r", "e\r", "  e  \r"}) {
    board_session.users = UsersState{};
    session.door.user_name[0] = '\0';
    line.send(answer);
    EXPECT_EQ(login(), 0) << answer;
  }
  EXPECT_FALSE(file_exists(user_file_name));
}

TEST_F(LoginTest, AnEmptyNameIsAskedAgain) {
  session.door.user_name[0] = '\0';
  line.send("   \rbob\r");
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(received(), welcome + "   \r\n" + c12 + "\r\nYou must enter a name!\r\n\r\n" + welcome +
                            "bob\r\n" + c14);
  EXPECT_STREQ(session.door.user_name, "BOB");
}

TEST_F(LoginTest, SettingAPasswordRefusesEmptyAndMismatchedEntries) {
  session.door.password_login = 1;
  line.send("y\r\rone\rtwo\rok\rok\r");
  EXPECT_EQ(login(), -1);
  const std::string ask = c14 + "\r\nEnter a password (8 characters maximum) - " + c11;
  const std::string again = c14 + "Re-enter the password for verification  - " + c11;
  EXPECT_EQ(received(), c12 + "\r\nYour name is not on file!" + c14 +
                            " Are you a new user? (Y/n) - " + c11 + "y\r\n" + ask + "\r\n" + c12 +
                            "You must enter a password!\r\n" + c14 + ask + "***\r\n" + again +
                            "***\r\n" + c12 + "Passwords did not match!\r\n" + c14 + ask +
                            "**\r\n" + again + "**\r\n" + c14 + c14);
  EXPECT_EQ(users(), user_bytes("JOHN SMITH", 0, "OK"));
}

TEST_F(LoginTest, PasswordsAreNeverEchoed) {
  session.door.password_login = 1;
  line.send("y\rHushHush\rHushHush\r");
  ASSERT_EQ(login(), -1);
  const std::string remote = received();
  EXPECT_EQ(remote.find("Hush"), std::string::npos);
  EXPECT_EQ(remote.find("HUSH"), std::string::npos);
  EXPECT_NE(remote.find("********"), std::string::npos);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen_row(row).find("Hush"), std::string::npos) << row;
  }
}

TEST_F(LoginTest, APasswordEntryStopsAtEightCharacters) {
  session.door.password_login = 1;
  // The ninth key finds the field full: it ends the entry and is discarded, so no Enter follows.
  line.send("y\r123456789123456789");
  ASSERT_EQ(login(), -1);
  const std::string remote = received();
  EXPECT_NE(remote.find("(8 characters maximum) - " + c11 + "********\r\n" + c14 +
                        "Re-enter the password for verification  - " + c11 + "********\r\n"),
            std::string::npos);
  EXPECT_EQ(remote.find("*********"), std::string::npos);
  EXPECT_EQ(users(), user_bytes("JOHN SMITH", 0, "12345678"));
}

TEST_F(LoginTest, LanMakesACallerWithoutPasswordSetOne) {
  session.door.lan = 1;
  write_users({user_bytes("SYSOP", 0, "S")});
  line.send("pw\rpw\r");
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(received(), c14 + "\r\nA password needs to be assigned to your account.\r\n\r\n" +
                            "Enter a password (8 characters maximum) - " + c11 + "**\r\n" + c14 +
                            "Re-enter the password for verification  - " + c11 + "**\r\n" + c14 +
                            c14);
  EXPECT_EQ(users(), user_bytes("SYSOP", 0, "S") + user_bytes("JOHN SMITH", 0, "PW"));
}

TEST_F(LoginTest, LanAnnouncesEveryPassAndWritesBackAKnownPassword) {
  session.door.lan = 1;
  write_users({user_bytes("JOHN SMITH", 3, "")});
  line.send("\rab\rab\r");
  EXPECT_EQ(login(), -1);
  const std::string announce = c14 +
                               "\r\nA password needs to be assigned to your account.\r\n\r\n" +
                               "Enter a password (8 characters maximum) - " + c11;
  EXPECT_EQ(received(),
            announce + "\r\n" + c12 + "You must enter a password!\r\n" + c14 + announce + "**\r\n" +
                c14 + "Re-enter the password for verification  - " + c11 + "**\r\n" + c14 + c14);
  EXPECT_EQ(users(), user_bytes("JOHN SMITH", 3, "AB"));

  // With the password set, the next run asks nothing but still writes the record back.
  board_session.users = UsersState{};
  write_users({user_bytes("john smith", 3, "AB")});
  received();
  EXPECT_EQ(login(), -1);
  EXPECT_EQ(received(), c14);
  EXPECT_EQ(users(), user_bytes("JOHN SMITH", 3, "AB"));
}

TEST_F(LoginTest, ATrailingPieceIsIgnoredAndOverwritten) {
  write_users({user_bytes("OTHER", 0, "")}, std::string(30, 'J'));
  ASSERT_EQ(login(), -1);
  EXPECT_EQ(board_session.users.index, 2);
  EXPECT_EQ(users(), user_bytes("OTHER", 0, "") + user_bytes("JOHN SMITH", 0, ""));
}

// The first 40 bytes of the sysop's record are all the file holds.
TEST_F(LoginTest, ATornFirstRecordMakesNobodyTheSysop) {
  const std::string torn = user_bytes("THE SYSOP", 0, "SECRET").substr(0, 40);
  write_users({}, torn);
  ASSERT_EQ(login(), -1);
  EXPECT_EQ(session.door.is_sysop, 0);
  EXPECT_EQ(session.door.security, 10);
  // The caller is not put in the first record's place: the next run would make them the sysop.
  EXPECT_EQ(board_session.users.index, 0);
  EXPECT_EQ(users(), torn);
  EXPECT_TRUE(screen_shows("User data file wscrib.dat is damaged"));
  EXPECT_EQ(received().find("damaged"), std::string::npos);
  user_write_back();
  EXPECT_EQ(users(), torn);
}

TEST_F(LoginTest, ATornLaterRecordMakesNobodyTheSysopByPlace) {
  struct Case {
    const char* who;
    const char* name;
    int32_t index;
  };
  const Case cases[] = {{.who = "the first record's caller", .name = "THE SYSOP", .index = 1},
                        {.who = "a new caller", .name = "JOHN SMITH", .index = 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    board_session.users = UsersState{};
    session.door.is_sysop = 0;
    session.door.security = 10;
    set_text(session.door.user_name, c.name);
    write_users({user_bytes("THE SYSOP", 0, "")}, std::string(30, 'J'));
    ASSERT_EQ(login(), -1);
    EXPECT_EQ(board_session.users.index, c.index);
    EXPECT_EQ(session.door.is_sysop, 0);
    EXPECT_EQ(session.door.security, 10);
    EXPECT_TRUE(screen_shows("User data file wscrib.dat is damaged"));
  }
}

TEST_F(LoginTest, RecordsWithoutTerminatorsNeverMatch) {
  write_users({std::string(77, 'J')});
  ASSERT_EQ(login(), -1);
  EXPECT_EQ(board_session.users.index, 2);
}

TEST_F(LoginTest, AUserFileThatIsALinkIsRefused) {
  dir.write_file("outside", user_bytes("THE SYSOP", 0, ""));
  ASSERT_EQ(symlink("outside", user_file_name), 0);
  EXPECT_EQ(login(), 1);
  EXPECT_TRUE(screen_shows("wscrib.dat is a symbolic link"));
  EXPECT_TRUE(screen_shows("Can not open user data file: wscrib.dat"));
  EXPECT_EQ(session.door.is_sysop, 0);
  EXPECT_EQ(dir.read_file("outside"), user_bytes("THE SYSOP", 0, ""));
}

TEST_F(LoginTest, UnopenableUserFileEndsTheProgramOnTheLocalScreen) {
  ASSERT_EQ(mkdir(user_file_name, 0700), 0);
  const int64_t before = clock.monotonic_us();
  EXPECT_EQ(login(), 1);
  EXPECT_GE(clock.monotonic_us() - before, 2'000'000);
  EXPECT_EQ(received(), "");
  bool shown = false;
  for (int row = 1; row <= 25; ++row) {
    shown = shown || screen_row(row).find("Can not open user data file: wscrib.dat") == 0;
  }
  EXPECT_TRUE(shown);
}

TEST_F(LoginTest, UncreatableUserFileEndsTheProgramSilently) {
  ASSERT_EQ(symlink("missing/folder/wscrib.dat", user_file_name), 0);
  EXPECT_EQ(login(), 1);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen_row(row).find("Can not open"), std::string::npos);
  }
}

TEST_F(LoginTest, AUserDataFileThatCanNotBeCreatedIsToldToTheSysop) {
  testing::internal::CaptureStderr();
  {
    // A folder the door may not write in.
    FaultInjection faults;
    faults.fail(FaultCall::open, 1, EACCES);
    EXPECT_EQ(login(), 1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wallscrib: Can not open wscrib.dat: Permission denied\n");
  EXPECT_EQ(screen_row(2), "Can not open wscrib.dat: Permission denied" + std::string(38, ' '));
}

// A record that did not reach the disk gives no rights: a full disk must not make every new
// caller the sysop, nor lose a password unsaid.
TEST_F(LoginTest, ARecordThatIsNotWrittenEndsTheSessionWithoutRights) {
  struct Case {
    const char* what;
    std::vector<std::string> records = {};
    uint8_t bbs_handover = 0;
    uint8_t password_login = 0;
    uint8_t lan = 0;
    FaultCall call = FaultCall::pwrite;
    std::size_t short_by = 0;  // the write puts this many bytes, then the disk is full
    std::string keys = {};
  };
  const Case cases[] = {
      {.what = "the first caller on an empty file"},
      {.what = "a BBS caller after the record kept for the sysop",
       .bbs_handover = 1,
       .short_by = 100},
      {.what = "a new caller's password",
       .records = {user_bytes("SYSOP", 0, "S")},
       .password_login = 1,
       .keys = "y\rpw\rpw\r"},
      {.what = "a record torn by the disk",
       .records = {user_bytes("SYSOP", 0, "S")},
       .short_by = 40},
      {.what = "a record the disk does not keep", .call = FaultCall::fdatasync},
      {.what = "a password the LAN key asks for",
       .records = {user_bytes("SYSOP", 0, "S"), user_bytes("JOHN SMITH", 3, "")},
       .lan = 1,
       .keys = "pw\rpw\r"},
  };
  const std::string told =
      "User data file error! The record of JOHN SMITH could not be written: No space left on "
      "device.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_session.users = UsersState{};
    std::remove(user_file_name);
    write_users(c.records);
    session.door.bbs_handover = c.bbs_handover;
    session.door.password_login = c.password_login;
    session.door.lan = c.lan;
    session.door.is_sysop = 0;
    session.door.security = 10;
    if (c.password_login) session.door.user_name[0] = '\0';
    line.send((c.password_login ? "john smith\r" : "") + c.keys);
    received();
    testing::internal::CaptureStderr();
    const int64_t before = clock.monotonic_us();
    int code = -1;
    {
      FaultInjection faults;
      if (c.short_by > 0) {
        faults.short_write(c.call, 1, c.short_by);
        faults.fail(c.call, 2, ENOSPC);
      } else {
        faults.fail(c.call, 1, ENOSPC);
      }
      code = login();
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wallscrib: " + told + "\n");
    const std::string remote = received();
    EXPECT_TRUE(remote.ends_with(c12 + "\r\n" + told + "\r\n")) << remote;
    EXPECT_GE(clock.monotonic_us() - before, 2'000'000);
    std::string bytes;
    for (const std::string& r : c.records) bytes += r;
    EXPECT_EQ(users(), bytes);
    EXPECT_EQ(session.door.is_sysop, 0);
    session.door.lan = 0;
  }
}

TEST_F(LoginTest, WriteBackAndReadAgainUseTheCallersPlace) {
  write_users({user_bytes("A", 0, ""), user_bytes("JOHN SMITH", 7, "P"), user_bytes("C", 0, "")});
  ASSERT_EQ(login(), -1);
  board_session.users.record.last_read = 0x00012345;
  user_write_back();
  EXPECT_EQ(users(), user_bytes("A", 0, "") + user_bytes("JOHN SMITH", 0x12345, "P") +
                         user_bytes("C", 0, ""));

  // Another node changes the record; reading it again sees the change.
  File other;
  ASSERT_TRUE(other.open(user_file_name, OpenMode::read_write));
  const std::string changed = user_bytes("JOHN SMITH", 900, "P");
  ASSERT_TRUE(other.write_at(changed.data(), changed.size(), 77));
  user_read_again();
  EXPECT_EQ(board_session.users.record.last_read, 900);
}

TEST_F(LoginTest, ClearingLastReadTouchesNothingElse) {
  write_users(
      {user_bytes("A", 10, "X"), user_bytes("JOHN SMITH", 0x7FFFFFFF, "Y"), user_bytes("C", 3, "")},
      "tail");
  ASSERT_EQ(login(), -1);
  EXPECT_TRUE(users_file_openable());
  EXPECT_TRUE(users_clear_last_read());
  EXPECT_EQ(board_session.users.record.last_read, 0);
  EXPECT_EQ(users(), user_bytes("A", 0, "X") + user_bytes("JOHN SMITH", 0, "Y") +
                         user_bytes("C", 0, "") + "tail");
}

TEST_F(LoginTest, ClearingFailsWhenTheFileCannotBeOpened) {
  EXPECT_FALSE(users_file_openable());
  EXPECT_FALSE(users_clear_last_read());
  EXPECT_FALSE(file_exists(user_file_name));
}

TEST_F(LoginTest, RegistrationWaitsForAnotherNodesLockAndThenGoesOn) {
  write_users({user_bytes("SYSOP", 0, "")});
  File other;
  ASSERT_TRUE(other.open(user_file_name, OpenMode::read_write));
  ASSERT_TRUE(other.try_lock(0, 0));
  const int64_t before = clock.monotonic_us();
  ASSERT_EQ(login(), -1);
  EXPECT_GE(clock.monotonic_us() - before, 4'900'000);
  EXPECT_EQ(users(), user_bytes("SYSOP", 0, "") + user_bytes("JOHN SMITH", 0, ""));
}

TEST_F(LoginTest, RegistrationLeavesTheFileUnlocked) {
  ASSERT_EQ(login(), -1);
  File other;
  ASSERT_TRUE(other.open(user_file_name, OpenMode::read_write));
  EXPECT_TRUE(other.try_lock(0, 0));
}

TEST_F(LoginTest, ASecondNodeRegisteringTheSameNameGetsNoSecondRecord) {
  // While this caller chooses a password, another node registers the same name with its own
  // password: this caller must then know that password.
  session.door.password_login = 1;
  write_users({user_bytes("SYSOP", 0, "")});
  bool registered = false;
  line.set_responder([&](std::string_view written) {
    if (!registered && written.find("Re-enter") != std::string_view::npos) {
      registered = true;
      File other;
      const std::string record = user_bytes("JOHN SMITH", 0, "THEIRS");
      if (other.open(user_file_name, OpenMode::read_write)) {
        other.write_at(record.data(), record.size(), 77);
      }
    }
    return std::string();
  });
  line.send("y\rmine\rmine\rtheirs\r");
  ASSERT_EQ(login(), -1);
  EXPECT_TRUE(registered);
  EXPECT_EQ(users(), user_bytes("SYSOP", 0, "") + user_bytes("JOHN SMITH", 0, "THEIRS"));
  EXPECT_EQ(board_session.users.index, 2);
  EXPECT_NE(received().find(enter_password("******")), std::string::npos);
}

}  // namespace
