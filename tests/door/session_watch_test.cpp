#include "door/session_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/door_session.h"
#include "door/port_modem.h"
#include "door/session.h"
#include "door/terminal_output.h"
#include "door/tick_timer.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/scan_codes.h"
#include "platform/sysop_messages.h"

namespace {

std::string alt_key(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// A caller's session whose caller stops reading: the line takes nothing, so output that does
// not fit in the transmit ring waits for room.
class OutputWaitTest : public RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    ASSERT_EQ(tick_count(), 0u);
    hooked_us_ = clock.monotonic_us();
  }
  int64_t at_tick(int64_t n) const { return hooked_us_ + tick_us(n); }
  // Prints a page after page until the program ends; its exit code.
  int print_until_the_end() {
    return exit_code_of([] {
      for (int page = 0; page < 100; ++page) door_print(std::string(2000, 'x'));
    });
  }
  bool local_screen_shows(const std::string& text) const {
    for (int row = 1; row <= 25; ++row) {
      if (screen_row(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  int64_t hooked_us_ = 0;
};

TEST_F(OutputWaitTest, TheTimeLimitEndsASessionWhoseCallerStoppedReading) {
  session.door.limit_ticks = ticks_per_minute;  // one minute left
  line.stall_until();
  EXPECT_EQ(print_until_the_end(), 0);
  // The limit, then about a second for the last words the line does not take, then the pause
  // before logging off.
  EXPECT_GE(tick_count(), static_cast<uint32_t>(ticks_per_minute));
  EXPECT_LE(tick_count(), static_cast<uint32_t>(ticks_per_minute) + 45);
  EXPECT_TRUE(local_screen_shows("Over time limit!"));
  EXPECT_TRUE(local_screen_shows("Logging off....."));
}

TEST_F(OutputWaitTest, TheSysopsQuitEndsItAtOnce) {
  line.stall_until();
  console_type_at(at_tick(100), alt_key(scan_code::alt_q));
  EXPECT_EQ(print_until_the_end(), 1);
  EXPECT_EQ(tick_count(), 100u);
  EXPECT_TRUE(local_screen_shows("Ending session..."));
}

TEST_F(OutputWaitTest, TheSysopsKeysAndTheStatusLineGoOnWhileOutputWaits) {
  line.stall_until();
  console_type_at(at_tick(100), alt_key(scan_code::alt_t) + alt_key(scan_code::alt_d));
  console_type_at(at_tick(200), alt_key(scan_code::alt_q));
  EXPECT_EQ(print_until_the_end(), 1);
  // Ten minutes fewer and mark T, shown at once on the status line.
  EXPECT_EQ(session.door.minutes_left, 20);
  EXPECT_EQ(session.door.status_marks[mark_t], 'T');
  const std::string status(session.door.status_text);
  EXPECT_NE(status.find("TL: 20"), std::string::npos) << status;
  EXPECT_EQ(status.substr(72), "T * * * ") << status;
}

TEST_F(OutputWaitTest, TheStatusLineIsRefreshedWhileOutputWaits) {
  session.door.limit_ticks = 3 * ticks_per_minute;
  line.stall_until();
  console_type_at(at_tick(2 * ticks_per_minute + 60), alt_key(scan_code::alt_q));
  EXPECT_EQ(print_until_the_end(), 1);
  EXPECT_NE(std::string(session.door.status_text).find("TL: 1 "), std::string::npos)
      << session.door.status_text;
}

TEST_F(OutputWaitTest, OtherKeysWaitInTheirOrderForTheNextAnswer) {
  line.stall_until();
  line.stall_until(at_tick(300));
  console_type_at(at_tick(100),
                  "ab" + alt_key(scan_code::alt_t) + "c" + alt_key(scan_code::alt_c) + "d");
  door_print(std::string(4096, 'x'));  // the ring is full
  door_print("more");
  EXPECT_GE(tick_count(), 300u);
  EXPECT_EQ(session.door.status_marks[mark_t], 'T');
  EXPECT_EQ(session.door.chat_state, ChatState::none);  // the chat starts at the next answer
  std::string kept;
  while (console_key_waiting()) kept += static_cast<char>(console_read_key());
  EXPECT_EQ(kept, "abc" + alt_key(scan_code::alt_c) + "d");
}

TEST_F(OutputWaitTest, ALineThatTakesNothingForFiveMinutesCountsAsGone) {
  line.stall_until();
  EXPECT_EQ(print_until_the_end(), 1);
  EXPECT_EQ(tick_count(), static_cast<uint32_t>(keyboard_timeout_ticks) + 1);
  EXPECT_TRUE(local_screen_shows("Caller's line took nothing for 5 minutes...."));
  EXPECT_TRUE(local_screen_shows("Ending session..."));
  // The rest goes nowhere, the closing text included: nothing waits for the line any more.
  const int64_t before = clock.monotonic_us();
  door_print(std::string(5000, 'y'));
  EXPECT_EQ(clock.monotonic_us(), before);
  door_shutdown();
  EXPECT_LT(clock.monotonic_us() - before, 2'000'000);
}

TEST_F(OutputWaitTest, ASlowLineThatKeepsTakingIsNotGivenUp) {
  line.set_write_chunk(1);
  const std::string text(32000, 'z');
  EXPECT_EQ(exit_code_of([&text] { door_print(text); }), -1);
  EXPECT_GT(tick_count(), static_cast<uint32_t>(keyboard_timeout_ticks));
  for (int pass = 0; pass < 10000 && session.door.port.tx_free != session.door.port.tx_size;
       ++pass) {
    serial_poll(session.door.port);
  }
  EXPECT_TRUE(received() == text);
}

TEST_F(OutputWaitTest, AtTheEndOfASessionAStoppedLineIsNotWaitedFor) {
  line.stall_until();
  door_print(std::string(4096, 'x'));
  const int64_t before = clock.monotonic_us();
  door_shutdown();
  // About a second for the closing text, then the shutdown's own pauses.
  EXPECT_LT(clock.monotonic_us() - before, 3'000'000);
}

// A service stop, a closed terminal or a kill from a shell while the caller is at a prompt: the
// session ends as a carrier loss ends it, and the sysop hears which signal it was.
struct SignalCase {
  int signal_number;
  const char* told;
};

class SignalStopTest : public RemoteFixture, public ::testing::WithParamInterface<SignalCase> {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    install_termination_signals();
    set_termination_routine(session_stopped_by_signal);
    sysop_messages_collect(&told);
  }
  std::vector<std::string> told;
};

TEST_P(SignalStopTest, EndsTheSessionAsACarrierLossDoes) {
  received();
  ASSERT_EQ(raise(GetParam().signal_number), 0);
  EXPECT_EQ(exit_code_of([] { door_input(10, nullptr); }), 1);
  EXPECT_EQ(told, (std::vector<std::string>{GetParam().told, "Ending session..."}));
  EXPECT_EQ(screen_row(1).rfind(GetParam().told, 0), 0u) << screen_row(1);
  EXPECT_EQ(screen_row(2).substr(0, 17), "Ending session...");
  EXPECT_EQ(received(), "");  // the caller is told nothing of it
}

INSTANTIATE_TEST_SUITE_P(
    EachSignal, SignalStopTest,
    ::testing::Values(SignalCase{.signal_number = SIGTERM, .told = "stopped by SIGTERM"},
                      SignalCase{.signal_number = SIGHUP, .told = "stopped by SIGHUP"},
                      SignalCase{.signal_number = SIGINT, .told = "stopped by SIGINT"}),
    [](const ::testing::TestParamInfo<SignalCase>& case_info) {
      return std::string(case_info.param.told).substr(11);
    });

}  // namespace
