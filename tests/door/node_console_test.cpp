#include "door/node_console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/door_session.h"
#include "door/session.h"
#include "platform/node_socket.h"
#include "platform/stream_transport.h"
#include "platform/sysop_messages.h"
#include "platform/telnet.h"
#include "platform/testing/fake_serial.h"

namespace {

struct DropNameCase {
  const char* what;
  const char* path;
  int32_t node;
};

class NodeNumberTest : public ::testing::TestWithParam<DropNameCase> {};

TEST_P(NodeNumberTest, ComesFromTheDropFilesName) {
  EXPECT_EQ(node_number_from_drop_file(GetParam().path), GetParam().node);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeNumberTest,
    ::testing::Values(
        DropNameCase{.what = "node_one", .path = "DORINFO1.DEF", .node = 1},
        DropNameCase{.what = "lower_case", .path = "dorinfo2.def", .node = 2},
        DropNameCase{.what = "two_digits", .path = "DORINFO12.DEF", .node = 12},
        DropNameCase{.what = "in_a_folder", .path = "/bbs/node4/DORINFO4.DEF", .node = 4},
        DropNameCase{.what = "folder_with_a_number", .path = "/bbs/DORINFO7.DEF/x.def", .node = 0},
        DropNameCase{.what = "no_number", .path = "DORINFO.DEF", .node = 0},
        DropNameCase{.what = "letter", .path = "DORINFOA.DEF", .node = 0},
        DropNameCase{.what = "other_file", .path = "DOOR.SYS", .node = 0},
        DropNameCase{.what = "too_many_digits", .path = "DORINFO1234567.DEF", .node = 0},
        DropNameCase{.what = "empty", .path = "", .node = 0}),
    [](const auto& test_case) { return std::string(test_case.param.what); });

class NodeFactsTest : public DoorFixture {};

TEST_F(NodeFactsTest, TellTheCallerTheMinutesAndWhatTheCallerIsDoing) {
  session.door.node_number = 2;
  session.door.minutes_left = 17;
  NodeFacts facts = node_console_facts();
  EXPECT_EQ(facts.node, 2);
  EXPECT_EQ(facts.minutes_left, 17);
  EXPECT_EQ(facts.caller, "JOHN SMITH");
  EXPECT_EQ(facts.doing, "starting");

  const struct {
    NodeActivity activity;
    const char* doing;
  } activities[] = {
      {NodeActivity::logging_in, "logging in"},
      {NodeActivity::introduction, "reading the introduction"},
      {NodeActivity::menu, "at the main menu"},
      {NodeActivity::reading, "reading the board"},
      {NodeActivity::searching, "searching the board"},
      {NodeActivity::writing, "writing a message"},
      {NodeActivity::instructions, "reading the instructions"},
      {NodeActivity::sysop_tools, "using the sysop's tools"},
  };
  for (const auto& entry : activities) {
    node_activity_set(entry.activity);
    EXPECT_EQ(node_console_facts().doing, entry.doing);
  }
  // A chat is seen from the session, whatever the board said last.
  session.door.chat_state = ChatState::running;
  EXPECT_EQ(node_console_facts().doing, "chatting with the sysop");
  session.door.chat_state = ChatState::none;
  session.door.online = 0;
  session.door.wait_for_callers = 1;
  EXPECT_EQ(node_console_facts().doing, "waiting for a call");
}

TEST_F(NodeFactsTest, ATelnetCallersWindowIsShownBesideWhatTheCallerIsDoing) {
  FakeSerialLine line;
  TelnetLayer telnet(line.open_transport());
  node_activity_set(NodeActivity::menu);
  const std::string doing = node_console_facts().doing;
  line.send(std::string("\xff\xfa\x1f\x00\x84\x00\x2b\xff\xf0", 9));
  unsigned char data[16];
  EXPECT_EQ(telnet.read_some(data, sizeof data), 0);
  EXPECT_EQ(node_console_facts().doing, doing + ", window 132x43");
}

TEST_F(NodeFactsTest, ACallersTerminalWindowIsShownAsItIsNow) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 26;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  node_activity_set(NodeActivity::menu);
  const std::string doing = node_console_facts().doing;
  {
    auto line = stream_transport_on(slave, slave, StreamEnd::hang_up);
    EXPECT_EQ(node_console_facts().doing, doing + ", window 80x26");
    size.ws_col = 120;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(node_console_facts().doing, doing + ", window 120x26");
  }
  EXPECT_EQ(node_console_facts().doing, doing);
  ::close(slave);
  ::close(master);
}

TEST_F(NodeFactsTest, TheSysopIsToldWhatHasTheNodesNameWhenTheNodeGoesByItsProcessId) {
  const std::string name = node_socket_name(1, 0);
  const std::string own = node_socket_name(0, static_cast<int>(getpid()));
  dir.write_file("target", "kept");
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string says;
  } cases[] = {
      {.what = "a symbolic link",
       .plant = [&] { ASSERT_EQ(symlink("target", name.c_str()), 0); },
       .says = name + " is a symbolic link, not a node's socket (left as it is): this node is " +
               own + "."},
      {.what = "a plain file",
       .plant = [&] { dir.write_file(name, "notes"); },
       .says = name + " is not a socket (left as it is): this node is " + own + "."},
      {.what = "a folder",
       .plant = [&] { ASSERT_EQ(mkdir(name.c_str(), 0700), 0); },
       .says = name + " is not a socket (left as it is): this node is " + own + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    std::vector<std::string> told;
    sysop_messages_collect(&told);
    session.door.node_number = 1;
    node_console_offer();
    node_console_open();
    sysop_messages_collect(nullptr);
    EXPECT_EQ(node_socket_served(), own);
    EXPECT_EQ(told, std::vector<std::string>{c.says});
    session.reset();
    std::filesystem::remove(name);
  }
  EXPECT_EQ(dir.read_file("target"), "kept");
}

// A caller of the door's own has no drop file: the node takes the lowest number free and is
// listed by it; a drop file's number is kept, also when a lower one is free.
TEST_F(NodeFactsTest, ANodeWithoutADropFilesNumberTakesTheLowestFreeAndADropFilesNumberWins) {
  const struct {
    int32_t given;
    int32_t node;
  } cases[] = {{.given = 0, .node = 1}, {.given = 3, .node = 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::vector<std::string> told;
    sysop_messages_collect(&told);
    session.door.node_number = c.given;
    node_console_offer();
    node_console_open();
    sysop_messages_collect(nullptr);
    EXPECT_EQ(node_socket_served(), node_socket_name(c.node, 0));
    EXPECT_EQ(session.door.node_number, c.node);
    EXPECT_EQ(node_console_facts().node, c.node);
    EXPECT_EQ(told, std::vector<std::string>{});
    session.reset();
  }
}

TEST_F(NodeFactsTest, NothingIsServedUnlessTheProgramOffersItsConsole) {
  node_console_open();
  EXPECT_EQ(node_socket_served(), "");
  EXPECT_FALSE(dir.exists("wallscrib-node0.sock"));
}

}  // namespace
