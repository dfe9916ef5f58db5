#include "door/call_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/recorded_system_log.h"
#include "door/session.h"
#include "door/text_util.h"
#include "platform/syscalls.h"
#include "platform/sysop_messages.h"
#include "platform/testing/fault_injection.h"

namespace {

// The fixture's wall clock, as the file's lines give it.
constexpr const char* start_time = "2023-11-14T22:13:20Z";

std::string file_prefix() { return std::string(start_time) + " pid=" + std::to_string(getpid()); }

// The fields of a line, each name=value, a quoted value taken whole: what a sysop's script that
// splits the line at blanks outside quotes gets.
std::vector<std::string> field_names(const std::string& line) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t equals = line.find('=', at);
    if (equals == std::string::npos) return {"(no value) " + line.substr(at)};
    names.push_back(line.substr(at, equals - at));
    std::size_t end = equals + 1;
    if (end < line.size() && line[end] == '"') {
      for (++end; end < line.size() && line[end] != '"'; ++end) {
        if (line[end] == '\\') ++end;
      }
      ++end;
    } else {
      end = line.find(' ', end);
      if (end == std::string::npos) end = line.size();
    }
    at = end + 1;
  }
  return names;
}

class CallLogTest : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    session.door.node_number = 3;
    session.door.security = 10;
    session.door.minutes_left = 60;
    set_text(session.door.user_name, "JOHN DOE");
  }
  void TearDown() override { sysop_messages_collect(nullptr); }

  void start(const std::string& file = "") {
    session.call_log.file_path = file;
    call_log_set_line("telnet", "192.0.2.7");
    call_log_start();
  }

  RecordedSystemLog system_log;
};

struct TextCase {
  const char* what;
  std::string text;
  std::string written;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.what; }

class CallLogText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CallLogText, TextIsQuotedAndNothingInItCanEndTheField) {
  EXPECT_EQ(log_text("caller", GetParam().text).value, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallLogText,
    ::testing::Values(
        TextCase{.what = "plain", .text = "JOHN DOE", .written = "\"JOHN DOE\""},
        TextCase{.what = "empty", .text = "", .written = "\"\""},
        TextCase{.what = "quote_and_field",
                 .text = "X\" event=login",
                 .written = "\"X\\\" event=login\""},
        TextCase{.what = "backslash_before_quote", .text = "A\\\"", .written = "\"A\\\\\\\"\""},
        TextCase{.what = "line_end_and_forged_line",
                 .text = "A\r\nnode=1 event=login",
                 .written = "\"A\\x0D\\x0Anode=1 event=login\""},
        TextCase{.what = "escape_and_tab", .text = "\x1b[2J\tB", .written = "\"\\x1B[2J\\x09B\""},
        TextCase{.what = "delete_and_code_page_437",
                 .text = "\x7f\x8e\xff",
                 .written = "\"\\x7F\\x8E\\xFF\""},
        TextCase{.what = "nul", .text = std::string("A\0B", 3), .written = "\"A\\x00B\""}));

TEST(CallLogFields, WordsStandBareOnlyWhenTheyHoldNothingButSafeCharacters) {
  EXPECT_EQ(log_word("from", "192.0.2.7").value, "192.0.2.7");
  EXPECT_EQ(log_word("from", "2001:db8::7").value, "2001:db8::7");
  EXPECT_EQ(log_word("reason", "keyboard_timeout").value, "keyboard_timeout");
  EXPECT_EQ(log_word("from", "a b").value, "\"a b\"");
  EXPECT_EQ(log_word("from", "x=\"1\"").value, "\"x=\\\"1\\\"\"");
  EXPECT_EQ(log_word("from", "").value, "");
  EXPECT_EQ(log_number("message", -12).value, "-12");
}

TEST_F(CallLogTest, NothingIsLoggedBeforeTheSessionStarts) {
  call_log("save", {log_number("message", 1)});
  call_log_end();
  EXPECT_TRUE(system_log.lines().empty());
}

TEST_F(CallLogTest, TheStartLineNamesNodeModeCallerAddressSecurityAndMinutes) {
  start();
  ASSERT_EQ(system_log.levelled().size(), 1u);
  EXPECT_EQ(system_log.levelled()[0].first, SysopLevel::event);
  EXPECT_EQ(system_log.lines()[0],
            "node=3 event=start caller=\"JOHN DOE\" mode=telnet from=192.0.2.7 security=10 "
            "minutes=60");
}

TEST_F(CallLogTest, AStartWithoutCallerOrAddressLeavesThoseFieldsOut) {
  session.door.user_name[0] = '\0';
  call_log_set_line("serial", "");
  call_log_start();
  EXPECT_EQ(system_log.lines(),
            std::vector<std::string>{"node=3 event=start mode=serial security=10 minutes=60"});
}

TEST_F(CallLogTest, ACallersNameCannotForgeAFieldOrALine) {
  start();
  set_text(session.door.user_name, "EVE\" event=login\nnode=9 event=end reason=\"logoff");
  call_log("login", {log_number("record", 4)});
  const std::string line = system_log.lines().back();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(field_names(line), (std::vector<std::string>{"node", "event", "caller", "record"}));
}

TEST_F(CallLogTest, LinesAreAppendedToTheFileWithTheTimeInUtcAndTheProcess) {
  dir.write_file("calls.log", "an earlier line\n");
  start("calls.log");
  call_log("save", {log_number("message", 7), log_number("lines", 2)});
  EXPECT_EQ(dir.read_file("calls.log"),
            "an earlier line\n" + file_prefix() +
                " node=3 event=start caller=\"JOHN DOE\" mode=telnet from=192.0.2.7 "
                "security=10 minutes=60\n" +
                file_prefix() + " node=3 event=save caller=\"JOHN DOE\" message=7 lines=2\n");
  EXPECT_EQ(system_log.lines().size(), 2u);
}

// Nodes append to the same file: a line in two writes could have another node's line between
// its halves.
TEST_F(CallLogTest, EachLineIsOneWriteOnADescriptorOpenedForAppending) {
  static std::vector<std::string> writes;
  static int log_file = -1;
  writes.clear();
  SyscallTable& table = syscalls();
  const SyscallTable real = table;
  static ssize_t (*real_write)(int, const void*, std::size_t) = nullptr;
  real_write = real.write;
  table.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
    if (fd == log_file || log_file < 0) {
      writes.emplace_back(static_cast<const char*>(data), size);
    }
    return real_write(fd, data, size);
  };
  start("calls.log");
  log_file = session.call_log.file;
  writes.clear();
  call_log("copy", {log_number("message", 2)});
  call_log_end();
  table = real;
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], file_prefix() + " node=3 event=copy caller=\"JOHN DOE\" message=2\n");
  EXPECT_EQ(writes[1].substr(writes[1].size() - 10), "minutes=0\n");
  EXPECT_EQ(session.call_log.file, -1);
}

TEST_F(CallLogTest, TheEndGivesTheFirstReasonAndTheMinutesUsedABegunMinuteWhole) {
  struct Case {
    int64_t ticks;
    int64_t minutes;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{1092, 1}, Case{1093, 2}, Case{60 * 1092, 60}}) {
    session.door.start_tick = tick_count();
    start();
    clock.advance_ticks(c.ticks);
    call_log_end_reason("carrier");
    call_log_end_reason("sysop");
    call_log_end();
    EXPECT_EQ(system_log.lines().back(),
              "node=3 event=end caller=\"JOHN DOE\" reason=carrier "
              "minutes=" +
                  std::to_string(c.minutes))
        << c.ticks;
  }
}

TEST_F(CallLogTest, AnEndWithNoReasonGivenIsAFailureAndNothingIsLoggedAfterIt) {
  start();
  call_log_end();
  call_log("save", {log_number("message", 1)});
  call_log_end();
  EXPECT_EQ(system_log.lines(),
            (std::vector<std::string>{
                "node=3 event=start caller=\"JOHN DOE\" mode=telnet from=192.0.2.7 security=10 "
                "minutes=60",
                "node=3 event=end caller=\"JOHN DOE\" reason=failure minutes=0"}));
}

TEST_F(CallLogTest, AFileThatCanNotBeOpenedIsToldOnceAndTheSystemLogGoesOn) {
  std::vector<std::string> told;
  sysop_messages_collect(&told);
  start("no/such/folder/calls.log");
  call_log("save", {log_number("message", 1)});
  call_log_end();
  EXPECT_EQ(told, std::vector<std::string>{
                      "Can not write the call log no/such/folder/calls.log: No such file or "
                      "directory. The session goes on; its events go to the system log only."});
  EXPECT_EQ(system_log.lines().size(), 3u);
}

TEST_F(CallLogTest, AWriteThatFailsIsToldOnceAndLaterLinesGoToTheSystemLogOnly) {
  std::vector<std::string> told;
  sysop_messages_collect(&told);
  {
    FaultInjection faults;
    faults.fail(FaultCall::write, 2, ENOSPC);
    start("calls.log");
    call_log("save", {log_number("message", 1)});
    call_log("save", {log_number("message", 2)});
  }
  EXPECT_EQ(told, std::vector<std::string>{
                      "Can not write the call log calls.log: No space left on device. The "
                      "session goes on; its events go to the system log only."});
  EXPECT_EQ(dir.read_file("calls.log"),
            file_prefix() +
                " node=3 event=start caller=\"JOHN DOE\" mode=telnet from=192.0.2.7 "
                "security=10 minutes=60\n");
  EXPECT_EQ(session.call_log.file, -1);
  EXPECT_EQ(system_log.lines().size(), 3u);
}

TEST_F(CallLogTest, APartWrittenLineIsToldAsAFailedWrite) {
  std::vector<std::string> told;
  sysop_messages_collect(&told);
  FaultInjection faults;
  faults.short_write(FaultCall::write, 1, 10);
  start("calls.log");
  EXPECT_EQ(told.size(), 1u);
  EXPECT_TRUE(session.call_log.file_failed);
}

}  // namespace
