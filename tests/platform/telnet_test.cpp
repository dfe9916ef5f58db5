#include "platform/telnet.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"

namespace {

// Telnet bytes by name, so the cases read as the protocol does.
const std::string IAC = "\xff", DONT = "\xfe", DO = "\xfd", WONT = "\xfc", WILL = "\xfb",
                  SB = "\xfa", SE = "\xf0", NOP = "\xf1", GA = "\xf9", AYT = "\xf6";
const std::string BINARY(1, '\0'), ECHO = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1f";
const std::string NUL(1, '\0');

// What the parser made of one input: the caller's bytes, the answers, the window.
struct Outcome {
  std::string data = {};
  std::string replies = {};
  uint16_t columns = 0;
  uint16_t rows = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  const auto hex = [](const std::string& bytes) {
    std::string text;
    for (const char c : bytes) text += std::to_string(static_cast<unsigned char>(c)) + " ";
    return text;
  };
  return out << "{data " << hex(o.data) << "| replies " << hex(o.replies) << "| window "
             << o.columns << "x" << o.rows << "}";
}

// Runs `input` through a parser that has made its opening, in the pieces given by `cuts`.
Outcome parse_in_pieces(const std::string& input, const std::vector<std::size_t>& cuts) {
  TelnetParser parser;
  parser.open();
  Outcome outcome;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(input.size());
  for (const std::size_t to : ends) {
    std::vector<unsigned char> data(to - from + 1);
    const std::size_t count =
        parser.take(reinterpret_cast<const unsigned char*>(input.data()) + from, to - from,
                    data.data(), outcome.replies);
    outcome.data.append(reinterpret_cast<const char*>(data.data()), count);
    from = to;
  }
  outcome.columns = parser.window().columns;
  outcome.rows = parser.window().rows;
  return outcome;
}

struct ParseCase {
  const char* name;
  std::string input;
  Outcome expected;
};

class TelnetParse : public ::testing::TestWithParam<ParseCase> {};

// The same outcome whole, cut in two at every byte, and a byte at a time.
TEST_P(TelnetParse, SameOutcomeWholeAndSplitAtEveryByte) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse_in_pieces(c.input, {}), c.expected);
  for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
    EXPECT_EQ(parse_in_pieces(c.input, {cut}), c.expected) << "cut at " << cut;
  }
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < c.input.size(); ++cut) every.push_back(cut);
  EXPECT_EQ(parse_in_pieces(c.input, every), c.expected) << "a byte at a time";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetParse,
    ::testing::Values(
        ParseCase{
            .name = "plain_text", .input = "Hello\x1b[A", .expected = {.data = "Hello\x1b[A"}},
        ParseCase{.name = "iac_iac_is_255",
                  .input = "a" + IAC + IAC + "b",
                  .expected = {.data = "a\xff"
                                       "b"}},
        ParseCase{.name = "cr_nul_and_cr_lf_arrive_as_cr",
                  .input = "a\r" + NUL + "b\r\nc\r\r\n",
                  .expected = {.data = "a\rb\rc\r\r"}},
        ParseCase{.name = "lone_lf_and_nul_stay",
                  .input = "\n" + NUL + "x\ry",
                  .expected = {.data = "\n" + NUL + "x\ry"}},
        ParseCase{.name = "cr_then_command_then_lf",
                  .input = "\r" + IAC + NOP + "\n",
                  .expected = {.data = "\r"}},
        ParseCase{.name = "answers_to_the_opening_get_no_answer",
                  .input = IAC + DO + ECHO + IAC + DO + SGA + IAC + DO + BINARY + IAC + WILL + SGA +
                           IAC + WILL + BINARY + IAC + WILL + NAWS,
                  .expected = {}},
        ParseCase{.name = "a_refused_offer_gets_no_answer",
                  .input = IAC + DONT + ECHO + IAC + WONT + BINARY,
                  .expected = {}},
        ParseCase{.name = "unknown_options_are_refused",
                  .input = IAC + WILL + TTYPE + IAC + DO + TTYPE,
                  .expected = {.replies = IAC + DONT + TTYPE + IAC + WONT + TTYPE}},
        ParseCase{.name = "a_repeated_yes_is_not_answered_again",
                  .input = IAC + DO + ECHO + IAC + DO + ECHO + IAC + WILL + SGA + IAC + WILL + SGA,
                  .expected = {}},
        ParseCase{
            .name = "off_after_on_is_confirmed_once_and_on_again_is_agreed",
            .input = IAC + DO + ECHO + IAC + DONT + ECHO + IAC + DONT + ECHO + IAC + DO + ECHO,
            .expected = {.replies = IAC + WONT + ECHO + IAC + WILL + ECHO}},
        ParseCase{.name = "the_caller_may_not_echo",
                  .input = IAC + WILL + ECHO,
                  .expected = {.replies = IAC + DONT + ECHO}},
        ParseCase{.name = "window_size",
                  .input = "x" + IAC + SB + NAWS + NUL + "\x50" + NUL + "\x19" + IAC + SE + "y",
                  .expected = {.data = "xy", .columns = 80, .rows = 25}},
        ParseCase{.name = "window_size_with_a_doubled_255",
                  .input = IAC + SB + NAWS + NUL + IAC + IAC + "\x01" + NUL + IAC + SE,
                  .expected = {.columns = 255, .rows = 256}},
        ParseCase{.name = "other_subnegotiations_are_taken_out",
                  .input = "a" + IAC + SB + TTYPE + NUL + "xterm-256color" + IAC + SE + "b",
                  .expected = {.data = "ab"}},
        ParseCase{.name = "a_long_subnegotiation_is_read_to_its_end",
                  .input = IAC + SB + TTYPE + std::string(300, 'x') + IAC + SE + "z",
                  .expected = {.data = "z"}},
        ParseCase{.name = "a_subnegotiation_cut_short_by_a_command",
                  .input = IAC + SB + NAWS + NUL + "\x50" + IAC + WILL + TTYPE + "k",
                  .expected = {.data = "k", .replies = IAC + DONT + TTYPE}},
        ParseCase{.name = "two_byte_commands_are_taken_out",
                  .input = "a" + IAC + NOP + "b" + IAC + GA + "c" + IAC + AYT + "d",
                  .expected = {.data = "abcd"}}),
    [](const ::testing::TestParamInfo<ParseCase>& param_info) {
      return std::string(param_info.param.name);
    });

class TelnetLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.rx_size = port.tx_size = 4096;
    memory.assign(8192, 0);
    port.buffer = memory.data();
    auto layer = std::make_unique<TelnetLayer>(line.open_transport());
    telnet = layer.get();
    ASSERT_EQ(serial_open_on(port, std::move(layer)), 0);
    serial_poll(port);
  }
  void TearDown() override { serial_close(port); }

  std::string read_all() {
    std::string text;
    char piece[64];
    int got = 0;
    while ((got = serial_read(port, piece, sizeof piece)) > 0) {
      text.append(piece, static_cast<std::size_t>(got));
    }
    return text;
  }

  const std::string opening = IAC + WILL + ECHO + IAC + WILL + SGA + IAC + WILL + BINARY + IAC +
                              DO + SGA + IAC + DO + BINARY + IAC + DO + NAWS;
  FakeClock clock;
  FakeSerialLine line;
  PortBlock port;
  std::vector<unsigned char> memory;
  TelnetLayer* telnet = nullptr;
};

TEST_F(TelnetLayerTest, TheOpeningGoesOutFirstAndA255IsDoubled) {
  EXPECT_EQ(line.take_received(), opening);
  const std::string text("\xdb\xff\xb0 ok\r\n", 7);
  ASSERT_GE(serial_write(port, text.data(), static_cast<int>(text.size())), 0);
  serial_poll(port);
  EXPECT_EQ(line.received(), std::string("\xdb\xff\xff\xb0 ok\r\n", 8));
}

// A long generated text, 255s alone, doubled, at the ends of writes and in long runs without
// any, queued as a door queues it onto a line whose room comes and goes: the line gets the
// opening and then every byte in order, each 255 doubled, as the plain byte-by-byte definition
// says.
TEST_F(TelnetLayerTest, GeneratedTextReachesTheLineWithEvery255Doubled) {
  std::mt19937 random(22);
  std::string text;
  while (text.size() < 300'000) {
    const auto kind = random() % 8;
    if (kind == 0) {
      text += std::string(1 + random() % 3, '\xff');
    } else {
      text += std::string(random() % (kind == 1 ? 5000 : 80), static_cast<char>('a' + kind));
    }
  }
  std::string expected = opening;
  for (const char c : text) {
    expected += c;
    if (c == '\xff') expected += c;
  }
  for (std::size_t at = 0; at < text.size();) {
    line.set_write_room(random() % 4 == 0 ? random() % 3000 : std::string::npos);
    const int length =
        static_cast<int>(std::min<std::size_t>(1 + random() % 3000, text.size() - at));
    if (serial_write(port, text.data() + at, length) >= 0) {
      at += static_cast<std::size_t>(length);
    } else {
      serial_make_room(port, length);
    }
  }
  line.set_write_room(std::string::npos);
  for (int pass = 0; pass < 4; ++pass) serial_poll(port);
  EXPECT_TRUE(line.received() == expected)
      << line.received().size() << " bytes received against " << expected.size();
}

TEST_F(TelnetLayerTest, NegotiationsAreAnsweredAndNeverReachTheRing) {
  line.take_received();
  line.send(IAC + DO + ECHO + IAC + WILL + TTYPE + IAC + SB + NAWS + NUL + "\x84" + NUL + "\x2b" +
            IAC + SE);
  serial_poll(port);
  EXPECT_EQ(port.rx_free, port.rx_size);  // not one byte for the rings
  EXPECT_EQ(line.received(), IAC + DONT + TTYPE);
  EXPECT_TRUE(telnet->parser().door_side_on(1));
  EXPECT_EQ(telnet_caller_window().columns, 132);
  EXPECT_EQ(telnet_caller_window().rows, 43);
  line.send("Y\r" + NUL);
  EXPECT_EQ(read_all(), "Y\r");
}

TEST_F(TelnetLayerTest, OutputAFullLineCannotTakeIsHeldInOrderAndTheRingCountsItsOwnBytes) {
  line.set_write_room(3);
  const std::string text = "\xff\xff" + std::string(20, 'a');
  ASSERT_GE(serial_write(port, text.data(), static_cast<int>(text.size())), 0);
  serial_poll(port);
  EXPECT_EQ(port.tx_free, port.tx_size);  // the layer took it all
  EXPECT_TRUE(telnet->output_pending());
  EXPECT_EQ(port.wait_source->wait_events() & POLLOUT, POLLOUT);
  ASSERT_GE(serial_write(port, "b", 1), 0);
  serial_poll(port);
  EXPECT_EQ(port.tx_free, port.tx_size - 1);  // nothing more goes down while the layer holds
  line.set_write_room(std::string::npos);
  serial_poll(port);
  EXPECT_FALSE(telnet->output_pending());
  EXPECT_EQ(port.tx_free, port.tx_size);
  EXPECT_EQ(line.received(), opening + "\xff\xff\xff\xff" + std::string(20, 'a') + "b");
}

TEST_F(TelnetLayerTest, FlushesDropTheDoorsBytesButStillAnswerTheCaller) {
  line.take_received();
  line.set_write_room(1);
  ASSERT_GE(serial_write(port, "abcdef", 6), 0);
  serial_poll(port);
  line.send("typed" + IAC + DO + TTYPE + "ahead");
  serial_flush_output(port);
  serial_flush_input(port);
  line.set_write_room(std::string::npos);
  serial_poll(port);
  EXPECT_EQ(line.received(), "a" + IAC + WONT + TTYPE);
  EXPECT_EQ(read_all(), "");
  line.send("after");
  EXPECT_EQ(read_all(), "after");
}

TEST_F(TelnetLayerTest, ACallerWhoHasGoneIsCarrierLoss) {
  line.drop_carrier();
  serial_poll(port);
  EXPECT_EQ(port.modem_status & modem_status_carrier, 0);
}

}  // namespace
