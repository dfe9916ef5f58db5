#include "door/door32.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

#include "door/fresh_door.h"
#include "door/session.h"
#include "platform/testing/temp_dir.h"

namespace {

// The eleven lines of a good file, changed by each case.
std::vector<std::string> good_lines() {
  return {"2", "5", "38400", "Mystic BBS 1.12", "17", "John Smith", "Johnny", "50", "30", "1", "3"};
}

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

class Door32Test : public ::testing::Test {
 protected:
  void SetUp() override { fresh_door(); }

  Door32Result read(const std::string& content, const std::string& name = "door32.sys") {
    dir.write_file(name, content);
    problem.clear();
    return door32_read(name, file, problem);
  }

  TempDir dir;
  Door32File file;
  std::string problem;
};

TEST_F(Door32Test, TheNameDecidesWhetherADropFileIsOne) {
  const struct {
    const char* path;
    bool door32;
  } cases[] = {
      {"DOOR32.SYS", true},         {"door32.sys", true},    {"/bbs/node1/Door32.Sys", true},
      {"node1/DOOR32.SYS", true},   {"DORINFO1.DEF", false}, {"door32.sys.old", false},
      {"/bbs/door32.sys/x", false}, {"mydoor32.sys", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_door32_name(c.path), c.door32) << c.path;
}

TEST_F(Door32Test, ElevenLinesWithEitherLineEnd) {
  for (const std::string end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end.size());
    ASSERT_EQ(read(joined(good_lines(), end)), Door32Result::read) << problem;
    EXPECT_EQ(file.comm, Door32Comm::telnet);
    EXPECT_EQ(file.handle, 5);
    EXPECT_EQ(file.baud, 38400);
    EXPECT_EQ(file.bbs_name, "Mystic BBS 1.12");
    EXPECT_EQ(file.real_name, "JOHN SMITH");
    EXPECT_EQ(file.alias, "JOHNNY");
    EXPECT_EQ(file.security, 50);
    EXPECT_EQ(file.minutes, 30);
    EXPECT_EQ(file.emulation, 1);
    EXPECT_EQ(file.node, 3);
  }
  // A last line without its line end, and lines after the eleventh, are fine too.
  std::string text = joined(good_lines(), "\r\n");
  text.resize(text.size() - 2);
  EXPECT_EQ(read(text), Door32Result::read) << problem;
  EXPECT_EQ(read(joined(good_lines(), "\n") + "extra\nlines\n"), Door32Result::read) << problem;
}

TEST_F(Door32Test, TheFileIsFoundInUpperCaseToo) {
  dir.write_file("DOOR32.SYS", joined(good_lines(), "\n"));
  EXPECT_EQ(door32_read("door32.sys", file, problem), Door32Result::read);
  EXPECT_EQ(door32_read("missing/door32.sys", file, problem), Door32Result::not_opened);
}

struct MalformedCase {
  const char* name;
  std::size_t line;   // 1-based line to change; 0 = cut the file instead
  std::string value;  // the line's text, or the number of lines kept
  std::string problem;
};

class Door32Malformed : public Door32Test, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(Door32Malformed, SaysWhichLineAndWhy) {
  const MalformedCase& c = GetParam();
  std::vector<std::string> lines = good_lines();
  if (c.line == 0) {
    lines.resize(std::stoul(c.value));
  } else {
    lines[c.line - 1] = c.value;
  }
  EXPECT_EQ(read(joined(lines, "\r\n")), Door32Result::malformed);
  EXPECT_EQ(problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Door32Malformed,
    ::testing::Values(
        MalformedCase{.name = "ten_lines",
                      .line = 0,
                      .value = "10",
                      .problem = "the file ends before line 11 (node number)"},
        MalformedCase{.name = "empty_file",
                      .line = 0,
                      .value = "0",
                      .problem = "the file ends before line 1 (comm type)"},
        MalformedCase{.name = "comm_type_out_of_range",
                      .line = 1,
                      .value = "3",
                      .problem = "line 1 (comm type) is \"3\", a number outside 0 to 2"},
        MalformedCase{.name = "comm_type_negative",
                      .line = 1,
                      .value = "-1",
                      .problem = "line 1 (comm type) is \"-1\", a number outside 0 to 2"},
        MalformedCase{.name = "comm_type_a_word",
                      .line = 1,
                      .value = "telnet",
                      .problem = "line 1 (comm type) is \"telnet\", not a number from 0 to 2"},
        MalformedCase{.name = "handle_not_a_number",
                      .line = 2,
                      .value = "abc",
                      .problem = "line 2 (comm or socket handle) is \"abc\", not a number"},
        MalformedCase{.name = "handle_below_none",
                      .line = 2,
                      .value = "-2",
                      .problem = "line 2 (comm or socket handle) is \"-2\", a negative number "
                                 "other than -1 (none)"},
        MalformedCase{.name = "no_handle_for_a_telnet_caller",
                      .line = 2,
                      .value = "-1",
                      .problem = "line 2 (comm or socket handle) is \"-1\", no handle, but line 1 "
                                 "says the caller is on a telnet socket: a BBS that writes -1 "
                                 "starts the door with /stdio or /connect:PORT"},
        MalformedCase{.name = "handle_empty",
                      .line = 2,
                      .value = "",
                      .problem = "line 2 (comm or socket handle) is \"\", not a number"},
        MalformedCase{.name = "speed_with_a_word",
                      .line = 3,
                      .value = "38400 baud",
                      .problem = "line 3 (speed) is \"38400 baud\", not a number"},
        MalformedCase{.name = "user_record_too_large",
                      .line = 5,
                      .value = "99999999999",
                      .problem = "line 5 (user record) is \"99999999999\", a number beyond 32 "
                                 "bits"},
        MalformedCase{.name = "security_negative",
                      .line = 8,
                      .value = "-5",
                      .problem = "line 8 (security level) is \"-5\", a negative number"},
        MalformedCase{.name = "minutes_beyond_32_bits",
                      .line = 9,
                      .value = "-2147483649",
                      .problem = "line 9 (minutes left) is \"-2147483649\", a number beyond 32 "
                                 "bits"},
        MalformedCase{.name = "minutes_a_lone_sign",
                      .line = 9,
                      .value = "-",
                      .problem = "line 9 (minutes left) is \"-\", not a number"},
        MalformedCase{.name = "security_a_word",
                      .line = 8,
                      .value = "high",
                      .problem = "line 8 (security level) is \"high\", not a number"},
        MalformedCase{.name = "minutes_with_a_fraction",
                      .line = 9,
                      .value = "1.5",
                      .problem = "line 9 (minutes left) is \"1.5\", not a number"},
        MalformedCase{.name = "emulation_out_of_range",
                      .line = 10,
                      .value = "5",
                      .problem = "line 10 (emulation) is \"5\", a number outside 0 to 4"},
        MalformedCase{.name = "node_empty",
                      .line = 11,
                      .value = " ",
                      .problem = "line 11 (node number) is \"\", not a number"}),
    [](const ::testing::TestParamInfo<MalformedCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(Door32Test, TheHandleLineIsReadOnlyWhenTheCallerIsOnThatHandle) {
  // A host that hands the caller over on standard I/O or a connection back writes -1, or
  // anything at all; none of it is read.
  for (const std::string handle : {"-1", "0", "-7", "none", ""}) {
    SCOPED_TRACE(handle);
    std::vector<std::string> lines = good_lines();
    lines[1] = handle;
    dir.write_file("door32.sys", joined(lines, "\r\n"));
    ASSERT_EQ(door32_read("door32.sys", file, problem, Door32Handle::unused), Door32Result::read)
        << problem;
    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(file.alias, "JOHNNY");
  }
  // A local caller has no line: -1 is none there too.
  std::vector<std::string> lines = good_lines();
  lines[0] = "0";
  lines[1] = "-1";
  ASSERT_EQ(read(joined(lines, "\n")), Door32Result::read) << problem;
  EXPECT_EQ(file.comm, Door32Comm::local);
  EXPECT_EQ(file.handle, -1);
}

TEST_F(Door32Test, MinutesLeftMayBeNegative) {
  for (const auto& [text, minutes, ticks] :
       {std::tuple{"-5", -5, -5 * 1092}, std::tuple{" 0 ", 0, 0},
        std::tuple{"-2147483648", INT32_MIN, INT32_MIN / 2},
        std::tuple{"2147483647", INT32_MAX, INT32_MAX}}) {
    SCOPED_TRACE(text);
    std::vector<std::string> lines = good_lines();
    lines[8] = text;
    ASSERT_EQ(read(joined(lines, "\n")), Door32Result::read) << problem;
    EXPECT_EQ(file.minutes, minutes);
    door32_apply(file);
    EXPECT_EQ(session.door.minutes_left, minutes);
    // A debt of time stays a debt in ticks; it never comes round as time left.
    EXPECT_EQ(session.door.limit_ticks, ticks);
  }
}

TEST_F(Door32Test, ACallerWithoutANameIsMalformed) {
  std::vector<std::string> lines = good_lines();
  lines[5] = "  ";
  lines[6] = "";
  EXPECT_EQ(read(joined(lines, "\n")), Door32Result::malformed);
  EXPECT_EQ(problem, "lines 6 and 7 (real name and handle) are both empty");
}

TEST_F(Door32Test, TheSessionGetsTheHandleOrElseTheRealName) {
  std::vector<std::string> lines = good_lines();
  ASSERT_EQ(read(joined(lines, "\n")), Door32Result::read);
  door32_apply(file);
  EXPECT_STREQ(session.door.user_name, "JOHNNY");
  EXPECT_STREQ(session.door.bbs_name, "Mystic BBS 1.12");
  EXPECT_EQ(session.door.security, 50);
  EXPECT_EQ(session.door.minutes_left, 30);
  EXPECT_EQ(session.door.limit_ticks, 30 * 1092);
  EXPECT_EQ(session.door.baud, 38400);
  EXPECT_EQ(session.door.com_port, 0);

  lines[6] = "   ";
  lines[5] = "  a name far longer than thirty-one characters ";
  ASSERT_EQ(read(joined(lines, "\n")), Door32Result::read);
  door32_apply(file);
  EXPECT_STREQ(session.door.user_name, "A NAME FAR LONGER THAN THIRTY-O");
}

TEST_F(Door32Test, EmulationsOneToFourAreAnsi) {
  for (const int emulation : {0, 1, 2, 3, 4}) {
    std::vector<std::string> lines = good_lines();
    lines[9] = std::to_string(emulation);
    ASSERT_EQ(read(joined(lines, "\n")), Door32Result::read);
    door32_apply(file);
    EXPECT_EQ(session.door.ansi, emulation >= 1 ? 1 : 0) << emulation;
  }
}

}  // namespace
