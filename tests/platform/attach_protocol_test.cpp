#include "platform/attach_protocol.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

std::vector<AttachMessage> read_all(AttachReader& reader) {
  std::vector<AttachMessage> messages;
  AttachMessage message;
  while (reader.next(message)) messages.push_back(message);
  return messages;
}

std::string some_messages() {
  return attach_hello(AttachRequest::attach) +
         attach_encode(AttachType::keys, std::string("\0\x2e", 2)) +
         attach_encode(AttachType::bye, "") + attach_encode(AttachType::refused, "too many");
}

void expect_some_messages(const std::vector<AttachMessage>& messages) {
  ASSERT_EQ(messages.size(), 4u);
  AttachRequest request{};
  EXPECT_EQ(messages[0].type, AttachType::hello);
  EXPECT_TRUE(attach_read_hello(messages[0].payload, request));
  EXPECT_EQ(request, AttachRequest::attach);
  EXPECT_EQ(messages[1].type, AttachType::keys);
  EXPECT_EQ(messages[1].payload, std::string("\0\x2e", 2));
  EXPECT_EQ(messages[2].type, AttachType::bye);
  EXPECT_EQ(messages[2].payload, "");
  EXPECT_EQ(messages[3].payload, "too many");
}

TEST(AttachReaderTest, MessagesSentWholeComeOutWhole) {
  AttachReader reader;
  reader.feed(some_messages());
  expect_some_messages(read_all(reader));
  EXPECT_FALSE(reader.broken());
}

TEST(AttachReaderTest, MessagesSplitAtEveryByteComeOutTheSame) {
  const std::string bytes = some_messages();
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    AttachReader reader;
    reader.feed(bytes.substr(0, cut));
    std::vector<AttachMessage> messages = read_all(reader);
    reader.feed(bytes.substr(cut));
    for (AttachMessage& message : read_all(reader)) messages.push_back(message);
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    expect_some_messages(messages);
  }
}

TEST(AttachReaderTest, ByteByByteComesOutTheSame) {
  const std::string bytes = some_messages();
  AttachReader reader;
  std::vector<AttachMessage> messages;
  for (char byte : bytes) {
    reader.feed(std::string(1, byte));
    for (AttachMessage& message : read_all(reader)) messages.push_back(message);
  }
  expect_some_messages(messages);
}

struct BrokenCase {
  const char* what;
  std::string bytes;
};

class AttachReaderBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(AttachReaderBrokenTest, IsBrokenAndGivesNothingMore) {
  AttachReader reader;
  reader.feed(GetParam().bytes);
  reader.feed(attach_encode(AttachType::bye, ""));
  AttachMessage message;
  EXPECT_FALSE(reader.next(message));
  EXPECT_TRUE(reader.broken());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachReaderBrokenTest,
    ::testing::Values(BrokenCase{.what = "unknown_type", .bytes = std::string("\x09\x00\x00", 3)},
                      BrokenCase{.what = "type_zero", .bytes = std::string("\x00\x00\x00", 3)},
                      BrokenCase{.what = "overlong", .bytes = std::string("\x05\x01\x04", 3)},
                      BrokenCase{.what = "text_from_a_stranger", .bytes = "GET / HTTP/1.0\r\n"}),
    [](const auto& test_case) { return std::string(test_case.param.what); });

struct HelloCase {
  const char* what;
  std::string payload;
  bool accepted;
};

class AttachHelloTest : public ::testing::TestWithParam<HelloCase> {};

TEST_P(AttachHelloTest, OnlyOurOwnVersionIsTaken) {
  AttachRequest request{};
  EXPECT_EQ(attach_read_hello(GetParam().payload, request), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachHelloTest,
    ::testing::Values(
        HelloCase{.what = "attach", .payload = "WSCB\x01\x01", .accepted = true},
        HelloCase{.what = "list", .payload = "WSCB\x01\x02", .accepted = true},
        HelloCase{.what = "other_version", .payload = "WSCB\x02\x01", .accepted = false},
        HelloCase{.what = "unknown_request", .payload = "WSCB\x01\x03", .accepted = false},
        HelloCase{.what = "other_magic", .payload = "XSCB\x01\x01", .accepted = false},
        HelloCase{
            .what = "too_long", .payload = std::string("WSCB\x01\x01\x00", 7), .accepted = false},
        HelloCase{.what = "empty", .payload = "", .accepted = false}),
    [](const auto& test_case) { return std::string(test_case.param.what); });

TEST(AttachFactsTest, FactsComeBackAsSent) {
  const NodeFacts sent{.node = 12,
                       .pid = 4242,
                       .minutes_left = -3,
                       .viewers = 2,
                       .caller = "JOHN SMITH",
                       .doing = "reading the board"};
  NodeFacts read;
  ASSERT_TRUE(attach_decode_facts(attach_encode_facts(sent), read));
  EXPECT_EQ(read.node, 12);
  EXPECT_EQ(read.pid, 4242);
  EXPECT_EQ(read.minutes_left, -3);
  EXPECT_EQ(read.viewers, 2);
  EXPECT_EQ(read.caller, "JOHN SMITH");
  EXPECT_EQ(read.doing, "reading the board");
}

TEST(AttachFactsTest, ShortOrLongPayloadsAreRefusedAndLeaveTheFactsAlone) {
  NodeFacts sent;
  sent.node = 1;
  sent.caller = "A";
  const std::string payload = attach_encode_facts(sent);
  for (std::size_t size = 0; size < payload.size(); ++size) {
    NodeFacts read;
    read.node = 99;
    EXPECT_FALSE(attach_decode_facts(payload.substr(0, size), read)) << size;
    EXPECT_EQ(read.node, 99);
  }
  NodeFacts read;
  EXPECT_FALSE(attach_decode_facts(payload + "x", read));
}

TEST(AttachFactsTest, AnOverlongNameIsCutNotOverrun) {
  const std::string name(300, 'N');
  NodeFacts read;
  NodeFacts sent;
  sent.caller = name;
  ASSERT_TRUE(attach_decode_facts(attach_encode_facts(sent), read));
  EXPECT_EQ(read.caller, std::string(255, 'N'));
}

// The viewer's copy of the screen after applying every message of `update`.
void apply_update(const std::string& update, TextScreen& copy) {
  AttachReader reader;
  reader.feed(update);
  AttachMessage message;
  while (reader.next(message)) ASSERT_TRUE(attach_apply_screen(message, copy));
  ASSERT_FALSE(reader.broken());
}

void expect_same_screen(const TextScreen& node, const TextScreen& copy) {
  for (int row = 0; row < TextScreen::rows; ++row) {
    for (int column = 0; column < TextScreen::columns; ++column) {
      ASSERT_EQ(node.cell(row, column).character, copy.cell(row, column).character)
          << row << "," << column;
      ASSERT_EQ(node.cell(row, column).attribute, copy.cell(row, column).attribute)
          << row << "," << column;
    }
  }
  EXPECT_EQ(node.cursor_row(), copy.cursor_row());
  EXPECT_EQ(node.cursor_column(), copy.cursor_column());
}

void write(TextScreen& screen, std::string_view bytes) {
  std::string replies;
  screen.write(bytes, replies);
}

TEST(AttachScreenTest, TheFirstUpdateCopiesTheWholeScreen) {
  TextScreen node;
  write(node, "\x1b[44m\x1b[1;33mhello\x1b[25;1Hstatus\x1b[3;7H");
  TextScreen copy;
  write(copy, "junk everywhere");
  ViewerState state;
  apply_update(attach_screen_update(node, state), copy);
  expect_same_screen(node, copy);
  EXPECT_EQ(attach_screen_update(node, state), "");
}

// Generated screens: after any run of writes, applying the update since the viewer's last one
// gives the node's screen, for viewers that catch up at different moments.
TEST(AttachScreenTest, UpdatesKeepEveryViewerEqualToTheScreen) {
  TextScreen node;
  TextScreen early;
  TextScreen late;
  ViewerState early_state;
  ViewerState late_state;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const uint32_t pieces = next(6) + 1;
    for (uint32_t i = 0; i < pieces; ++i) {
      switch (next(5)) {
        case 0:
          bytes +=
              "\x1b[" + std::to_string(next(25) + 1) + ";" + std::to_string(next(80) + 1) + "H";
          break;
        case 1:
          bytes +=
              "\x1b[" + std::to_string(30 + next(8)) + ";" + std::to_string(40 + next(8)) + "m";
          break;
        case 2:
          bytes += std::string(next(90), static_cast<char>('A' + next(26)));
          break;
        case 3:
          bytes += "\r\n";
          break;
        default:
          bytes.push_back(static_cast<char>(next(256)));
          break;
      }
    }
    write(node, bytes);
    apply_update(attach_screen_update(node, early_state), early);
    expect_same_screen(node, early);
    if (round % 7 == 6) {
      apply_update(attach_screen_update(node, late_state), late);
      expect_same_screen(node, late);
    }
  }
}

TEST(AttachScreenTest, OnlyTheChangedCellsAndTheCursorAreSent) {
  TextScreen node;
  ViewerState state;
  attach_screen_update(node, state);
  write(node, "\x1b[10;20Hab");
  const std::string update = attach_screen_update(node, state);
  AttachReader reader;
  reader.feed(update);
  const std::vector<AttachMessage> messages = read_all(reader);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, AttachType::cells);
  EXPECT_EQ(messages[0].payload, std::string("\x09\x13\x02"
                                             "a\x07"
                                             "b\x07",
                                             7));
  EXPECT_EQ(messages[1].type, AttachType::cursor);
  EXPECT_EQ(messages[1].payload, std::string("\x09\x15", 2));
}

struct MalformedScreenCase {
  const char* what;
  AttachType type;
  std::string payload;
};

class AttachMalformedScreenTest : public ::testing::TestWithParam<MalformedScreenCase> {};

TEST_P(AttachMalformedScreenTest, IsRefusedAndChangesNothing) {
  TextScreen copy;
  const uint64_t before = copy.generation();
  EXPECT_FALSE(attach_apply_screen(AttachMessage{GetParam().type, GetParam().payload}, copy));
  EXPECT_EQ(copy.generation(), before);
  EXPECT_EQ(copy.cursor_row(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachMalformedScreenTest,
    ::testing::Values(MalformedScreenCase{.what = "row_past_the_screen",
                                          .type = AttachType::cells,
                                          .payload = std::string("\x19\x00\x01x\x07", 5)},
                      MalformedScreenCase{.what = "run_past_the_row",
                                          .type = AttachType::cells,
                                          .payload = std::string("\x00\x4f\x02xxyy", 7)},
                      MalformedScreenCase{.what = "cells_missing",
                                          .type = AttachType::cells,
                                          .payload = std::string("\x00\x00\x02x\x07", 5)},
                      MalformedScreenCase{.what = "cells_left_over",
                                          .type = AttachType::cells,
                                          .payload = std::string("\x00\x00\x01x\x07z", 6)},
                      MalformedScreenCase{.what = "cursor_past_the_screen",
                                          .type = AttachType::cursor,
                                          .payload = std::string("\x05\x50", 2)},
                      MalformedScreenCase{.what = "cursor_too_long",
                                          .type = AttachType::cursor,
                                          .payload = std::string("\x05\x05\x05", 3)},
                      MalformedScreenCase{.what = "not_a_screen_message",
                                          .type = AttachType::keys,
                                          .payload = std::string("\x05\x05", 2)}),
    [](const auto& test_case) { return std::string(test_case.param.what); });

TEST(AttachKeysTest, ExtendedKeysStayInOneMessage) {
  std::deque<int> keys;
  for (int i = 0; i < 700; ++i) {
    keys.push_back(0);
    keys.push_back(46);
  }
  keys.push_back('x');
  AttachReader reader;
  reader.feed(attach_keys_messages(keys));
  std::string typed;
  AttachMessage message;
  int count = 0;
  while (reader.next(message)) {
    ++count;
    std::string part;
    ASSERT_EQ(message.type, AttachType::keys);
    ASSERT_TRUE(attach_decode_keys(message.payload, part));
    typed += part;
  }
  EXPECT_GT(count, 1);
  std::string expected;
  for (int i = 0; i < 700; ++i) expected += std::string("\0\x2e", 2);
  EXPECT_EQ(typed, expected + "x");
}

TEST(AttachKeysTest, HalfAnExtendedKeyIsRefused) {
  std::string keys = "unchanged";
  EXPECT_FALSE(attach_decode_keys(std::string("ab\0", 3), keys));
  EXPECT_EQ(keys, "unchanged");
  EXPECT_TRUE(attach_decode_keys(std::string("\0\0", 2), keys));
  EXPECT_EQ(keys, std::string("\0\0", 2));
}

}  // namespace
