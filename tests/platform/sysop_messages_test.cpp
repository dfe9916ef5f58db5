#include "platform/sysop_messages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/testing/fake_clock.h"

namespace {

std::vector<std::pair<SysopLevel, std::string>> logged;

void record_log(SysopLevel level, const std::string& line) { logged.emplace_back(level, line); }

class SysopMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_reset();
    sysop_messages_reset();
    logged.clear();
    set_system_log_writer(record_log);
  }
  void TearDown() override {
    sysop_messages_reset();
    set_system_log_writer(nullptr);
    console_reset();
  }
  FakeClock clock;
};

struct LinesCase {
  const char* what;
  std::string text;
  std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.what; }

class SysopLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SysopLines, OneLineForEachLineOfTheText) {
  EXPECT_EQ(sysop_lines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopLines,
    ::testing::Values(
        LinesCase{.what = "framed_by_line_feeds",
                  .text = "\nCan not open configuration file: x.cfg\n",
                  .lines = {"Can not open configuration file: x.cfg"}},
        LinesCase{.what = "trailing_blanks",
                  .text = "\nCan not wait for callers. Port or Baud set at 0.  ",
                  .lines = {"Can not wait for callers. Port or Baud set at 0."}},
        LinesCase{.what = "two_lines_with_carriage_returns",
                  .text = "\r\nFailure opening comm port!!\r\nCOM1: Permission denied\r\n",
                  .lines = {"Failure opening comm port!!", "COM1: Permission denied"}},
        LinesCase{.what = "no_line_end", .text = "Carrier loss....", .lines = {"Carrier loss...."}},
        LinesCase{.what = "only_line_ends", .text = "\n\r\n  \n", .lines = {}}),
    [](const ::testing::TestParamInfo<LinesCase>& param) { return std::string(param.param.what); });

TEST_F(SysopMessagesTest, HeadlessTheMessageGoesToTheConsoleAndToStandardErrorAtOnce) {
  testing::internal::CaptureStderr();
  sysop_message("\nCan not open configuration file: x.cfg\n");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "wallscrib: Can not open configuration file: x.cfg\n");
  EXPECT_EQ(console_screen().row_text(1).substr(0, 38), "Can not open configuration file: x.cfg");
  // Nothing was kept back to be repeated a second time.
  testing::internal::CaptureStderr();
  sysop_messages_repeat();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(logged.empty());
}

TEST_F(SysopMessagesTest, ANoteIsNotWrittenOnTheConsoleAgain) {
  testing::internal::CaptureStderr();
  sysop_note("Keyboard timeout!\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "wallscrib: Keyboard timeout!\n");
  EXPECT_EQ(console_screen().row_text(0).find_first_not_of(' '), std::string::npos);
}

TEST_F(SysopMessagesTest, WhenStandardErrorIsTheCallersLineMessagesGoToTheSystemLog) {
  sysop_messages_to_system_log(true);
  testing::internal::CaptureStderr();
  sysop_message("\nFailure opening comm port!!\n");
  sysop_note("Over time limit!\n");
  sysop_messages_repeat();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<std::pair<SysopLevel, std::string>> expected = {
      {SysopLevel::failure, "Failure opening comm port!!"},
      {SysopLevel::notice, "Over time limit!"}};
  EXPECT_EQ(logged, expected);
}

TEST_F(SysopMessagesTest, FailShowsThePausesAndEndsWithExitCode1) {
  for (const int pause : {0, 2, 3}) {
    SCOPED_TRACE(pause);
    const int64_t wall_before = clock.wall_seconds();
    testing::internal::CaptureStderr();
    int code = -1;
    try {
      sysop_fail("\nCould not unlock files\n", pause);
    } catch (const ProgramExit& end) {
      code = end.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wallscrib: Could not unlock files\n");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(clock.wall_seconds() - wall_before, pause);
  }
}

}  // namespace
