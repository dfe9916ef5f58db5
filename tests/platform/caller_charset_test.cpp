#include "platform/caller_charset.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"

namespace {

std::string encoded(std::string_view cp437, const std::vector<std::size_t>& cuts = {}) {
  CallerEncoder encoder;
  std::string out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(cp437.size());
  for (const std::size_t end : ends) {
    encoder.encode(cp437.substr(from, end - from), out);
    from = end;
  }
  return out;
}

// Decodes `utf8` in reads ending at `cuts`, one decoder throughout.
std::string decoded(std::string_view utf8, const std::vector<std::size_t>& cuts = {}) {
  CallerDecoder decoder;
  std::string out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(utf8.size());
  for (const std::size_t end : ends) {
    decoder.decode(utf8.substr(from, end - from), out);
    from = end;
  }
  return out;
}

struct SentCase {
  const char* name;
  std::string cp437;
  std::string utf8;
};

const SentCase sent_cases[] = {
    {.name = "plain text", .cp437 = "Hello, World!\r\n", .utf8 = "Hello, World!\r\n"},
    {.name = "colours and cursor sequences pass as they are",
     .cp437 = "\x1b[1;33m\x1b[s\x1b[u\x1b[6n\x1b[3;5H\x1b[K",
     .utf8 = "\x1b[1;33m\x1b[s\x1b[u\x1b[6n\x1b[3;5H\x1b[K"},
    {.name = "a clear takes the cursor home",
     .cp437 = "\x1b[40m\x1b[2J\xc9",
     .utf8 = "\x1b[40m\x1b[2J\x1b[H\u2554"},
    {.name = "two clears", .cp437 = "\x1b[2J\x1b[2Jx", .utf8 = "\x1b[2J\x1b[H\x1b[2J\x1b[Hx"},
    {.name = "other erases are left alone",
     .cp437 = "\x1b[2K\x1b[J\x1b\x1b[2J",
     .utf8 = "\x1b[2K\x1b[J\x1b\x1b[2J\x1b[H"},
    {.name = "control codes pass as they are",
     .cp437 = std::string("\0\x01\b\t\f\x1d\x7f", 7),
     .utf8 = std::string("\0\x01\b\t\f\x1d\x7f", 7)},
    {.name = "a frame",
     .cp437 = "\xc9\xcd\xbb\r\n\xba \xba\r\n\xc8\xcd\xbc",
     .utf8 = "\u2554\u2550\u2557\r\n\u2551 \u2551\r\n\u255a\u2550\u255d"},
    {.name = "single lines and shades",
     .cp437 = "\xda\xc4\xbf\xb3\xc0\xd9\xb0\xb1\xb2\xdb",
     .utf8 = "\u250c\u2500\u2510\u2502\u2514\u2518\u2591\u2592\u2593\u2588"},
    {.name = "accented letters",
     .cp437 = "caf\x82 \x81"
              "ber \x84\x94\x81\xe1",
     .utf8 = "caf\u00e9 \u00fcber \u00e4\u00f6\u00fc\u00df"},
    {.name = "colour around a box line",
     .cp437 = "\x1b[1;36m\xc4\x1b[0;37;40m",
     .utf8 = "\x1b[1;36m\u2500\x1b[0;37;40m"},
    {.name = "the last byte", .cp437 = "\xff", .utf8 = "\u00a0"},
};

TEST(CallerCharsetTest, WhatIsSentBecomesUtf8) {
  for (const SentCase& c : sent_cases) EXPECT_EQ(encoded(c.cp437), c.utf8) << c.name;
}

TEST(CallerCharsetTest, WhatIsSentCutAtEveryByteGivesTheSameBytes) {
  for (const SentCase& c : sent_cases) {
    for (std::size_t cut = 0; cut <= c.cp437.size(); ++cut) {
      EXPECT_EQ(encoded(c.cp437, {cut}), c.utf8) << c.name << " cut at " << cut;
    }
  }
}

struct TypedCase {
  const char* name;
  std::string utf8;
  std::string cp437;
};

const TypedCase typed_cases[] = {
    {.name = "ascii and keys", .utf8 = "yes\r\b\x1b[A", .cp437 = "yes\r\b\x1b[A"},
    {.name = "accented letters",
     .utf8 = "caf\u00e9 \u00c7a \u00f1",
     .cp437 = "caf\x82 \x80"
              "a \xa4"},
    {.name = "signs the board has",
     .utf8 = "\u00a3\u00bd\u00b0\u03c0",
     .cp437 = "\x9c\xab\xf8\xe3"},
    {.name = "a box line typed", .utf8 = "\u2550", .cp437 = "\xcd"},
    {.name = "characters outside the board's set",
     .utf8 = "5\u20ac \U0001F600 \u00e3",
     .cp437 = "5? ? ?"},
    {.name = "the glyphs of the control codes are not control codes",
     .utf8 = "\u263a\u2190",
     .cp437 = "??"},
    {.name = "C1 control codes give nothing",
     .utf8 = "a\u0085\u009b"
             "b",
     .cp437 = "ab"},
    {.name = "a replacement character gives nothing",
     .utf8 = "a\ufffd"
             "b",
     .cp437 = "ab"},
    {.name = "malformed bytes give nothing",
     .utf8 = "a\x80\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xff"
             "b",
     .cp437 = "ab"},
    {.name = "a character cut short by the next one", .utf8 = "\xe2\x82\xc3\xa9", .cp437 = "\x82"},
    {.name = "a character cut short by a key", .utf8 = "\xc3\r", .cp437 = "\r"},
};

TEST(CallerCharsetTest, WhatIsTypedBecomesCodePage437) {
  for (const TypedCase& c : typed_cases) EXPECT_EQ(decoded(c.utf8), c.cp437) << c.name;
}

TEST(CallerCharsetTest, TypedTextCutAtEveryByteIsJoined) {
  for (const TypedCase& c : typed_cases) {
    for (std::size_t cut = 0; cut <= c.utf8.size(); ++cut) {
      EXPECT_EQ(decoded(c.utf8, {cut}), c.cp437) << c.name << " cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < c.utf8.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(decoded(c.utf8, every_byte), c.cp437) << c.name << " one byte a read";
  }
}

TEST(CallerCharsetTest, EveryByteSentComesBackAsItself) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string back = decoded(encoded(all));
  ASSERT_EQ(back.size(), 256u);
  // The C1 range of the way back is never sent: 0x80-0x9F are letters of the board's set.
  EXPECT_EQ(back, all);
}

TEST(CallerCharsetTest, AHalfCharacterWaitsAndCanBeDropped) {
  CallerDecoder decoder;
  std::string out;
  decoder.decode("\xe2\x94", out);
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(out, "");
  decoder.drop();
  EXPECT_FALSE(decoder.pending());
  // What is left of it is a stray continuation: nothing.
  decoder.decode("\x80z", out);
  EXPECT_EQ(out, "z");
}

// Random input of every sort, cut at random: what comes out never depends on the reads, and is
// never more bytes than went in.
TEST(CallerCharsetTest, RandomInputGivesTheSameBytesHoweverItIsRead) {
  std::mt19937 random(13);
  const std::string pieces[] = {
      "a",    "\r",   "\x1b",     "\xc3\xa9",     "\xe2\x94\x80", "\xf0\x9f\x98\x80",
      "\x80", "\xc3", "\xe2\x94", "\xed\xa0\x80", "\xff",         "\xc0\xaf"};
  for (int round = 0; round < 500; ++round) {
    std::string input;
    const int length = static_cast<int>(random() % 20);
    for (int i = 0; i < length; ++i) input += pieces[random() % std::size(pieces)];
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < input.size(); at += 1 + random() % 4) cuts.push_back(at);
    const std::string whole = decoded(input);
    EXPECT_EQ(decoded(input, cuts), whole) << testing::PrintToString(input);
    EXPECT_LE(whole.size(), input.size());
  }
}

// What a UTF-8 caller is sent, byte by byte as plainly as it can be said: each byte's UTF-8 form,
// and the home after every clear.
std::string encoded_plain(std::string_view cp437) {
  std::string out;
  for (std::size_t at = 0; at < cp437.size(); ++at) {
    out += cp437_to_utf8(static_cast<unsigned char>(cp437[at]));
    if (at >= 3 && cp437.substr(at - 3, 4) == "\x1b[2J") out += "\x1b[H";
  }
  return out;
}

// Generated text of long ASCII runs, escape sequences, clears whole and in halves, and bytes of
// every kind, sent in pieces cut anywhere: what goes out is what the plain definition sends.
TEST(CallerCharsetTest, GeneratedTextIsSentAsThePlainDefinitionSendsIt) {
  std::mt19937 random(22);
  const std::string pieces[] = {"The quick brown fox jumps over the lazy dog. ",
                                "\r\n",
                                "\x1b[2J",
                                "\x1b[",
                                "2J",
                                "\x1b\x1b[2J",
                                "\x1b[1;32m",
                                "\xc9\xcd\xbb",
                                "\xff",
                                "\x7f",
                                std::string("\0", 1),
                                "x"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
    std::vector<std::size_t> cuts;
    for (std::size_t at = random() % 20; at < text.size(); at += 1 + random() % 30) {
      cuts.push_back(at);
    }
    const std::string plain = encoded_plain(text);
    ASSERT_EQ(encoded(text), plain) << testing::PrintToString(text);
    ASSERT_EQ(encoded(text, cuts), plain) << testing::PrintToString(text);
  }
}

}  // namespace

namespace {

// The layer over a fake line, as the rings see it.
class CallerCharsetLayerTest : public ::testing::Test {
 protected:
  ssize_t write(std::string_view cp437) {
    return layer.write_some(reinterpret_cast<const unsigned char*>(cp437.data()), cp437.size());
  }
  std::string read(std::size_t max = 64) {
    unsigned char data[64];
    const ssize_t got = layer.read_some(data, max);
    return got <= 0 ? std::string()
                    : std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(got));
  }

  FakeClock clock;
  FakeSerialLine line;
  CallerCharsetLayer layer{line.open_transport()};
};

TEST_F(CallerCharsetLayerTest, CountsWhatIsSentInCodePageBytes) {
  EXPECT_EQ(write("\xc9\xcd\xbb ok"), 6);
  EXPECT_EQ(line.received(), "\u2554\u2550\u2557 ok");
  EXPECT_FALSE(layer.output_pending());
}

// A line that takes only as many bytes as it has room for, then reports itself full.
class NarrowLine : public Transport {
 public:
  explicit NarrowLine(std::string& sent, std::size_t& room) : sent_(sent), room_(room) {}
  ssize_t read_some(unsigned char*, std::size_t) override { return 0; }
  ssize_t write_some(const unsigned char* data, std::size_t length) override {
    const std::size_t taken = std::min(length, room_);
    sent_.append(reinterpret_cast<const char*>(data), taken);
    room_ -= taken;
    return static_cast<ssize_t>(taken);
  }
  bool carrier() override { return true; }
  void hang_up() override {}
  void discard_input() override {}
  void discard_output() override {}
  int fd() const override { return -1; }

 private:
  std::string& sent_;
  std::size_t& room_;
};

TEST(CallerCharsetNarrowLineTest, WhatTheLineCannotTakeIsHeldAndGoesFirst) {
  std::string sent;
  std::size_t room = 2;
  CallerCharsetLayer layer(std::make_unique<NarrowLine>(sent, room));
  const auto write = [&](std::string_view cp437) {
    return layer.write_some(reinterpret_cast<const unsigned char*>(cp437.data()), cp437.size());
  };
  // One box line is three bytes on the line: two go, one is held, and the byte counts as taken.
  EXPECT_EQ(write("\xc4"), 1);
  EXPECT_EQ(sent, "\xe2\x94");
  EXPECT_TRUE(layer.output_pending());
  // Nothing new is taken while the layer holds output.
  room = 0;
  EXPECT_EQ(write("A"), 0);
  // The held byte goes first; then the new one is taken, and held in turn.
  room = 1;
  EXPECT_EQ(write("A"), 1);
  EXPECT_EQ(sent, "\u2500");
  EXPECT_TRUE(layer.output_pending());
  room = 10;
  EXPECT_EQ(layer.write_some(nullptr, 0), 0);
  EXPECT_EQ(sent, "\u2500A");
  EXPECT_FALSE(layer.output_pending());
  // Dropped output is gone for good.
  room = 1;
  EXPECT_EQ(write("\xdb"), 1);
  layer.discard_output();
  EXPECT_FALSE(layer.output_pending());
  room = 10;
  EXPECT_EQ(write("x"), 1);
  EXPECT_EQ(sent, "\u2500A\xe2x");
}

TEST_F(CallerCharsetLayerTest, WhatIsTypedComesUpAsCodePageBytesJoinedAcrossReads) {
  line.send("caf\xc3");
  EXPECT_EQ(read(), "caf");
  line.send("\xa9\xe2\x82");
  EXPECT_EQ(read(), "\x82");
  line.send("\xac!");
  EXPECT_EQ(read(), "?!");
  // Only a half character, or malformed bytes: nothing for the rings.
  line.send("\xc3");
  EXPECT_EQ(read(), "");
  line.send("\xff\x80");
  EXPECT_EQ(read(), "");
}

TEST_F(CallerCharsetLayerTest, NeverGivesMoreThanAsked) {
  line.send("\xc3\xa9\xc3\xa9\xc3\xa9xyz");
  std::string all;
  for (std::string piece = read(2); !piece.empty(); piece = read(2)) {
    EXPECT_LE(piece.size(), 2u);
    all += piece;
  }
  EXPECT_EQ(all, "\x82\x82\x82xyz");
}

TEST_F(CallerCharsetLayerTest, DiscardingInputDropsAHalfCharacter) {
  line.send("\xc3");
  EXPECT_EQ(read(), "");
  layer.discard_input();
  line.send("\xa9z");
  EXPECT_EQ(read(), "z");
}

// The layer on an open port: the rings hold code page 437 and count it.
TEST(CallerCharsetPortTest, TheRingsKeepCodePageBytes) {
  FakeClock clock;
  FakeSerialLine line;
  PortBlock port;
  std::vector<unsigned char> buffer(512);
  port.buffer = buffer.data();
  port.rx_size = 256;
  port.tx_size = 256;
  ASSERT_EQ(serial_open_on(port, line.open_transport()), 0);
  caller_charset_put_on(port);
  ASSERT_GE(serial_write(port, "\xb0\xb1\xb2", 3), 0);
  serial_poll(port);
  EXPECT_EQ(line.received(), "\u2591\u2592\u2593");
  line.send(
      "\xc3\xbc"
      "ber");
  serial_poll(port);
  EXPECT_EQ(port.rx_size - port.rx_free, 4);
  char typed[8] = {};
  EXPECT_EQ(serial_read(port, typed, 8), 4);
  EXPECT_EQ(std::string(typed),
            "\x81"
            "ber");
  serial_close(port);
}

}  // namespace
