/*
 * Each test writes a callers' file of whole records into a temporary directory, runs a list,
 * remove or set-password call on it, and compares the result code, the text and often the bytes
 * left on disk. Passwords reach the code through a queue of prepared answers that also records the
 * prompts, and the callers online come from a list or a function the test supplies. Refusals are
 * checked against the file as it was before the call, since a refusal must leave it byte for byte
 * the same. A blank record keeps its place, so the numbers of later records hold.
 */
#include "program/callers_admin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "board/user_bytes.h"
#include "board/users.h"
#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace {

// What a removed caller leaves behind: one whole record of zero bytes. Its length has to equal
// that of a user_bytes record, or the exact file comparisons would shift.
const std::string blank_record(77, '\0');

// Passed as a function, because setting a password asks who is online while it runs; removal takes
// a finished list instead.
std::vector<NodeCaller> nobody() { return {}; }

class CallersAdmin : public ::testing::Test {
 protected:
  // A tail shorter than a record, such as "JOH", makes the file end in a torn record.
  void write_users(const std::vector<std::string>& records, const std::string& tail = "") const {
    std::string bytes;
    for (const std::string& record : records) bytes += record;
    dir.write_file(user_file_name, bytes + tail);
  }
  std::string users() const { return dir.read_file(user_file_name); }

  // Answers the password questions in turn and keeps the prompts; nullopt once they run out.
  PasswordQuestion answers(std::vector<std::string> given) {
    // Replaces whatever an earlier call left unread, so cases in a loop do not inherit answers.
    // The prompts are not cleared and add up over the whole test.
    typed_.assign(given.begin(), given.end());
    return [this](std::string_view prompt) -> std::optional<std::string> {
      // Recorded before the queue is checked, so a prompt that gets no answer is still counted.
      prompts.emplace_back(prompt);
      if (typed_.empty()) return std::nullopt;
      std::string answer = typed_.front();
      typed_.pop_front();
      return answer;
    };
  }

  FakeClock clock;
  TempDir dir;
  // Two separate ways to be the sysop besides holding the first record: this name, or a drop file
  // level of at least 100, which the list can only mention.
  CallersSetup setup{.named_sysop = "ANN SYSOP", .sysop_security = 100};
  std::vector<std::string> prompts;

 private:
  std::deque<std::string> typed_;
};

// The arguments are the name, the last line read and the password, where an empty one means none
// is set. The sysop record only has its meaning when it is written first.
const std::string sysop = user_bytes("SYSOP", 3, "");
const std::string john = user_bytes("JOHN SMITH", 45, "SECRET");
// Carries the name given in setup, so it belongs to a sysop even though it is not the first
// record.
const std::string ann = user_bytes("ANN SYSOP", 7, "ANNPW");
const std::string mary = user_bytes("MARY", 0, "");

TEST_F(CallersAdmin, TheListShowsEachRecordTheSysopRuleAndNoPassword) {
  // The blank record still counts: it is one of the 5 and takes number 3, so ANN SYSOP is listed
  // as 4.
  write_users({sysop, john, blank_record, ann, mary});
  const CallersResult result = callers_list(setup);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text,
            "Callers in wscrib.dat: 5 records\n"
            "Record  Name                             Last read  Sysop               Password\n"
            "     1  SYSOP                                    3  yes, first record   none\n"
            "     2  JOHN SMITH                              45  no                  set\n"
            "     3  (removed)\n"
            "     4  ANN SYSOP                                7  yes, SYSOP:         set\n"
            "     5  MARY                                     0  no                  none\n"
            "Also the sysop for a call, which this list can not tell: a caller whose drop\n"
            "file gives a security level of 100 or more, or names the caller as the sysop.\n");
  // Holds the rule on its own, so that rewriting the expected layout above can not drop it.
  EXPECT_EQ(result.text.find("SECRET"), std::string::npos);
}

TEST_F(CallersAdmin, ATornFileMakesNobodyTheSysopByTheFirstRecord) {
  write_users({user_bytes("ANN SYSOP", 0, ""), john}, "JOH");
  // The default setup names no sysop, which leaves the first record as the only possible reason
  // for a yes. With three stray bytes at the end that reason no longer counts, and the answer is
  // no.
  const CallersResult result = callers_list(CallersSetup{});
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(result.text.find("     1  ANN SYSOP                                0  no "),
            std::string::npos)
      << result.text;
  EXPECT_NE(result.text.find("torn record after record 2"), std::string::npos) << result.text;
  // Named by SYSOP:, the first record's owner is still the sysop by that name.
  EXPECT_NE(
      callers_list(setup).text.find("ANN SYSOP                                0  yes, SYSOP:"),
      std::string::npos);
}

TEST_F(CallersAdmin, NamesThatCouldDriveTheTerminalAreShownByTheirBytes) {
  // ESC [2J clears the screen on an ANSI terminal, so the escape byte has to be printed as a
  // visible word.
  write_users({sysop, user_bytes("EVIL\x1b[2J", 0, "")});
  EXPECT_NE(callers_list(setup).text.find("EVIL<ESC>[2J"), std::string::npos);
}

TEST_F(CallersAdmin, NoFileIsNoCallersYet) {
  const CallersResult result = callers_list(setup);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text,
            "There is no callers' file (wscrib.dat) here: nobody has registered yet.\n");
  EXPECT_FALSE(dir.exists(user_file_name));
  // Removal must not create the file by opening it; the next check would find it.
  EXPECT_EQ(callers_remove("JOHN", {}).code, 1);
  EXPECT_FALSE(dir.exists(user_file_name));
}

TEST_F(CallersAdmin, ARemovedCallerIsBlankedInPlaceAndTheOthersKeepTheirNumbers) {
  write_users({sysop, john, mary});
  // The name is matched without regard to case or to the spaces around it, and the reply uses the
  // stored spelling.
  const CallersResult result = callers_remove("  john smith ", {});
  EXPECT_EQ(result.code, 0) << result.text;
  EXPECT_EQ(result.text, "Removed JOHN SMITH (record 2).\n");
  EXPECT_EQ(users(), sysop + blank_record + mary);
  // A blank record is nobody's: no name finds it again.
  EXPECT_EQ(callers_remove("", {}).code, 2);
  // Code 1 is a request that was understood but not carried out; code 2, as for the empty name
  // above, means that no name was given.
  EXPECT_EQ(callers_remove("JOHN SMITH", {}).code, 1);
  EXPECT_EQ(users(), sysop + blank_record + mary);
}

TEST_F(CallersAdmin, BlankRecordsAtTheEndAreCutOff) {
  write_users({sysop, john, blank_record, mary});
  // Blanking record 4 leaves records 3 and 4 both blank at the end, so both go: the file shrinks
  // from 308 bytes to 154, two records of 77.
  const CallersResult result = callers_remove("MARY", {});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text, "Removed MARY (record 4); the file now ends at record 2.\n");
  EXPECT_EQ(users(), sysop + john);
}

TEST_F(CallersAdmin, ATornTailIsLeftForItsMendAndNothingIsCut) {
  write_users({sysop, john, mary}, "MA");
  EXPECT_EQ(callers_remove("MARY", {}).code, 0);
  // The blanked record is the last whole one, yet it stays because the torn bytes follow it.
  // Cutting there would lose them or move them to another offset.
  EXPECT_EQ(users(), sysop + john + blank_record + "MA");
}

TEST_F(CallersAdmin, RemovalsThatAreRefusedChangeNothing) {
  write_users({sysop, john, mary});
  const std::string before = users();
  // The cases share one file, as none may change it. "JOHN" finds nobody because the whole name
  // has to match. MARY being online does not protect JOHN SMITH, but a node that gives no answer
  // blocks any removal, since the caller might be on it.
  const struct {
    const char* what;
    std::string name;
    std::vector<NodeCaller> online;
    int code;
    std::string text;
  } cases[] = {
      {"the first record",
       "sysop",
       {},
       1,
       "Record 1 (SYSOP) is the sysop's: whoever holds the first record is the sysop, so it is "
       "never removed; nothing was changed.\n"},
      {"no name", " ", {}, 2, ""},
      {"nobody of that name",
       "JOHN",
       {},
       1,
       "No caller named JOHN in wscrib.dat; nothing was changed.\n"},
      {"online now",
       "john smith",
       {{.node = "node 1", .name = "MARY"}, {.node = "node 2", .name = "JOHN SMITH"}},
       1,
       "JOHN SMITH is online now on node 2; nothing was changed. Try again once the call has "
       "ended.\n"},
      {"a node that can not be asked",
       "MARY",
       {{.node = "the node of wallscrib-node3.sock", .trouble = "not answering"}},
       1,
       "Nothing was changed: the node of wallscrib-node3.sock could not be asked who is online "
       "(not answering).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CallersResult result = callers_remove(c.name, c.online);
    EXPECT_EQ(result.code, c.code);
    // An empty text means that only the code is checked, as in the case without a name.
    if (!c.text.empty()) {
      EXPECT_EQ(result.text, c.text);
    }
    EXPECT_EQ(users(), before);
  }
}

TEST_F(CallersAdmin, ANodeRegisteringHoldsTheLockAndNothingChanges) {
  write_users({sysop, john});
  File node;
  ASSERT_TRUE(node.open(user_file_name, OpenMode::read_write));
  // A second handle on the same file stands in for a node in the middle of registering.
  ASSERT_TRUE(node.try_lock(0, 0));
  EXPECT_EQ(callers_remove("JOHN SMITH", {}).code, 1);
  // The answers match and nobody is online, so the held lock is the only reason left to refuse.
  EXPECT_EQ(callers_set_password("JOHN SMITH", setup, nobody, answers({"a", "a"})).code, 1);
  EXPECT_EQ(users(), sysop + john);
  node.unlock(0, 0);
  // The same call that failed above now works, which shows that it was the lock that stopped it.
  EXPECT_EQ(callers_remove("JOHN SMITH", {}).code, 0);
}

TEST_F(CallersAdmin, APasswordIsStoredAsTheDoorStoresOneAndTheRestOfTheRecordStays) {
  write_users({sysop, john, mary});
  const CallersResult result =
      callers_set_password("Mary", setup, nobody, answers({" new pw ", "NEW PW"}));
  EXPECT_EQ(result.code, 0) << result.text;
  EXPECT_EQ(result.text, "Set the password of MARY (record 3).\n");
  EXPECT_EQ(users(), sysop + john + user_bytes("MARY", 0, "NEW PW"));
  // The prompt names the caller as the record does, MARY, and not as typed, Mary.
  EXPECT_EQ(prompts, (std::vector<std::string>{
                         "New password for MARY (8 characters maximum; empty clears it) - ",
                         "Re-enter the password for verification  - "}));
  EXPECT_EQ(result.text.find("NEW PW"), std::string::npos);
}

TEST_F(CallersAdmin, AnEmptyPasswordClearsItForTheNextLogin) {
  write_users({sysop, john});
  const CallersResult result = callers_set_password("JOHN SMITH", setup, nobody, answers({"", ""}));
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.text,
            "Cleared the password of JOHN SMITH (record 2): the caller chooses one at the next "
            "login.\n");
  // Only the password is emptied; the last line read stays at 45.
  EXPECT_EQ(users(), sysop + user_bytes("JOHN SMITH", 45, ""));
}

TEST_F(CallersAdmin, PasswordsThatAreRefusedChangeNothing) {
  write_users({sysop, john, ann});
  const std::string before = users();
  // The accented word is five bytes, within the limit of 8, so only its bytes beyond ASCII can
  // refuse it. A missing second answer counts as a mismatch, while a missing first one has its own
  // message. Sysop records need the exact stored name, unlike those of other callers.
  const struct {
    const char* what;
    std::string name;
    std::vector<std::string> typed;
    std::vector<NodeCaller> online;
    std::string text;
  } cases[] = {
      {"the two answers differ",
       "JOHN SMITH",
       {"one", "two"},
       {},
       "Passwords did not match! Nothing was changed.\n"},
      {"nine characters",
       "JOHN SMITH",
       {"123456789", "123456789"},
       {},
       "A password has at most 8 characters. Nothing was changed.\n"},
      {"a byte beyond ASCII",
       "JOHN SMITH",
       {"caf\xc3\xa9", "caf\xc3\xa9"},
       {},
       "A password is letters, digits and the signs of the keyboard (ASCII) only. Nothing was "
       "changed.\n"},
      {"no answer at all", "JOHN SMITH", {}, {}, "No password was given; nothing was changed.\n"},
      {"the second answer never came",
       "JOHN SMITH",
       {"one"},
       {},
       "Passwords did not match! Nothing was changed.\n"},
      {"online now",
       "JOHN SMITH",
       {"one", "one"},
       {{.node = "node 4", .name = "JOHN SMITH"}},
       "JOHN SMITH is online now on node 4; nothing was changed. Try again once the call has "
       "ended.\n"},
      {"the first record not named exactly",
       "sysop",
       {"one", "one"},
       {},
       "Record 1 is the sysop's: give its name exactly as /users shows it, SYSOP, to set its "
       "password; nothing was changed.\n"},
      {"the SYSOP: name not named exactly",
       "Ann Sysop",
       {"one", "one"},
       {},
       "Record 3 is the sysop's: give its name exactly as /users shows it, ANN SYSOP, to set its "
       "password; nothing was changed.\n"},
      {"nobody of that name",
       "ANN",
       {"one", "one"},
       {},
       "No caller named ANN in wscrib.dat; nothing was changed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambda refers to the current case, which outlives the call.
    const CallersResult result = callers_set_password(
        c.name, setup, [&c] { return c.online; }, answers(c.typed));
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(users(), before);
  }
  EXPECT_EQ(callers_set_password("", setup, nobody, answers({})).code, 2);
}

TEST_F(CallersAdmin, ACallerWhoLoggedInWhileThePasswordWasTypedKeepsTheOldOne) {
  write_users({sysop, john});
  int asked = 0;
  // Nobody is online at the first question, so the password is asked for; from the second on, the
  // caller is there. One check before the prompts would miss this login and overwrite the record
  // of a caller in session.
  const WhoIsOnline john_comes = [&asked]() -> std::vector<NodeCaller> {
    if (asked++ == 0) return {};
    return {{.node = "node 2", .name = "JOHN SMITH"}};
  };
  const CallersResult result =
      callers_set_password("JOHN SMITH", setup, john_comes, answers({"new", "new"}));
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.text,
            "JOHN SMITH is online now on node 2; nothing was changed. Try again once the call has "
            "ended.\n");
  // Both prompts were shown, so the refusal came after the typing and not before it.
  EXPECT_EQ(prompts.size(), 2u);
  EXPECT_EQ(users(), sysop + john);
}

TEST_F(CallersAdmin, TheSysopsPasswordIsSetByItsExactName) {
  write_users({sysop, john, ann});
  // Both kinds of sysop are covered: the holder of the first record, then the one named in setup,
  // whose password is cleared by two empty answers.
  EXPECT_EQ(callers_set_password("SYSOP", setup, nobody, answers({"boss", "boss"})).code, 0);
  EXPECT_EQ(callers_set_password("ANN SYSOP", setup, nobody, answers({"", ""})).code, 0);
  EXPECT_EQ(users(), user_bytes("SYSOP", 3, "BOSS") + john + user_bytes("ANN SYSOP", 7, ""));
}

}  // namespace
