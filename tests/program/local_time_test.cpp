// The session time of a sysop at the console and of a caller answered while waiting for calls:
// 45 minutes when they would have 2 or less, counted from the moment the session begins, and
// ended by the time limit when they are used up.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/command_line.h"
#include "door/door_fixture.h"
#include "door/door_input.h"
#include "door/door_startup.h"
#include "door/port_modem.h"
#include "door/session.h"
#include "door/tick_timer.h"
#include "platform/scan_codes.h"
#include "program/program_flow.h"

namespace {

constexpr int64_t us_per_minute = 60'000'000;
constexpr uint32_t forty_five_minutes = 45 * 1092;
// "Logging off....." is followed by a pause of 20 ticks before the program ends.
constexpr uint32_t logoff_pause = 20;

class LocalTimeTest : public DoorFixture {
 protected:
  // As at program start: no time allowance until the startup gives one.
  void SetUp() override {
    DoorFixture::SetUp();
    session.door.minutes_left = 0;
    session.door.limit_ticks = 0;
  }
  void TearDown() override {
    serial_close(session.door.port);
    session.reset();
  }

  // The first steps of the program's course: startup, then the session time.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "wallscrib");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ASSERT_EQ(exit_code_of([&] {
                door_startup(parse_command_line(static_cast<int>(args.size()), argv.data()));
              }),
              -1);
    settle_session_time();
  }

  // Answers prompt after prompt with Enter every four minutes (so the keyboard timeout never
  // comes) until the door ends the session; the ticks from now until the program's end.
  uint32_t ticks_until_logged_off(const std::function<void(int64_t, std::string_view)>& key_at) {
    const uint32_t from = tick_count();
    for (int minute = 4; minute <= 120; minute += 4) {
      key_at(clock.monotonic_us() + minute * us_per_minute, "\r");
    }
    EXPECT_EQ(exit_code_of([] {
                for (;;) door_input(1, nullptr);
              }),
              0);
    bool over_time = false;
    for (int row = 1; row <= 25; ++row)
      over_time |= screen_row(row).starts_with("Over time limit!");
    EXPECT_TRUE(over_time);
    return tick_count() - from;
  }

  static void type_at(int64_t at_us, std::string_view keys) { console_type_at(at_us, keys); }
};

TEST_F(LocalTimeTest, ASysopAtTheConsoleWithoutADropFileHasFortyFiveMinutes) {
  dir.write_file("wallscrib.cfg", "PORT: 0\r\n");
  start({"/local", "wallscrib.cfg"});
  EXPECT_EQ(session.door.minutes_left, 45);
  const uint32_t used = tick_count() - session.door.start_tick;
  EXPECT_EQ(ticks_until_logged_off(type_at), forty_five_minutes - used + logoff_pause);
}

TEST_F(LocalTimeTest, ALocalDropFileOfTwoMinutesGivesFortyFiveAndOfThreeKeepsThree) {
  const struct {
    int minutes;
    uint32_t allowance;
  } cases[] = {{2, forty_five_minutes}, {3, 3 * 1092}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    fresh_door();
    dir.write_file("wallscrib.cfg", "DORINFO: DORINFO1.DEF\r\n");
    dir.write_file("DORINFO1.DEF",
                   "BBS\r\nSYS\r\nOP\r\nCOM0\r\n2400 BAUD,N,8,1\r\n0\r\nJOHN\r\n"
                   "SMITH\r\nLEEDS\r\n1\r\n10\r\n" +
                       std::to_string(c.minutes) + "\r\n");
    start({"/local", "wallscrib.cfg"});
    const uint32_t used = tick_count() - session.door.start_tick;
    EXPECT_EQ(ticks_until_logged_off(type_at), c.allowance - used + logoff_pause);
  }
}

// A modem that says OK to the init string and connects at 2400 when answered.
std::string hayes(std::string& written, std::string_view bytes) {
  written += bytes;
  if (written.ends_with("ATZ\r\n") || written.ends_with("ATZ\r")) return "OK\r\n";
  if (written.ends_with("ATA\r")) return "CONNECT 2400\r\n";
  return "";
}

class AnsweredCallerTimeTest : public LocalTimeTest {
 protected:
  void SetUp() override {
    LocalTimeTest::SetUp();
    dir.write_file("wallscrib.cfg",
                   "PORT: 1\r\nBAUD: 2400\r\nINITSTRING: ATZ\r\nANSWERSTRING: ATA\r\n");
    line.set_responder([this](std::string_view bytes) { return hayes(written, bytes); });
  }

  FakeSerialLine line;
  std::string written;
};

TEST_F(AnsweredCallerTimeTest, ACallerAnsweredAfterALongWaitHasFortyFiveMinutesFromTheAnswer) {
  // Nobody calls for two hours: the allowance must not have run out while the door waited.
  line.send_at(clock.monotonic_us() + 120 * us_per_minute, "RING\r\n");
  start({"/wfc", "wallscrib.cfg"});
  ASSERT_EQ(session.door.online, 1);
  ASSERT_EQ(session.door.local, 0);
  EXPECT_GE(tick_count(), 120u * 1092);
  EXPECT_EQ(session.door.minutes_left, 45);
  const uint32_t ticks = ticks_until_logged_off(
      [this](int64_t at_us, std::string_view keys) { line.send_at(at_us, keys); });
  EXPECT_EQ(ticks, forty_five_minutes + logoff_pause);
}

TEST_F(AnsweredCallerTimeTest, TheSysopTakingTheDoorAfterALongWaitHasFortyFiveMinutes) {
  type_at(clock.monotonic_us() + 90 * us_per_minute, std::string(1, '\0') + char{scan_code::alt_l});
  start({"/wfc", "wallscrib.cfg"});
  ASSERT_EQ(session.door.local, 1);
  EXPECT_GE(tick_count(), 90u * 1092);
  EXPECT_EQ(session.door.minutes_left, 45);
  EXPECT_EQ(ticks_until_logged_off(type_at), forty_five_minutes + logoff_pause);
}

}  // namespace
