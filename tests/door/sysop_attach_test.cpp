#include "door/sysop_attach.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AttachSocketPathTest, ANumberNamesTheNodesSocketHereAnythingElseIsAPath) {
  EXPECT_EQ(attach_socket_path("1"), "wallscrib-node1.sock");
  EXPECT_EQ(attach_socket_path("012"), "wallscrib-node12.sock");
  EXPECT_EQ(attach_socket_path("wallscrib-pid4242.sock"), "wallscrib-pid4242.sock");
  EXPECT_EQ(attach_socket_path("/bbs/data/wallscrib-node2.sock"), "/bbs/data/wallscrib-node2.sock");
  EXPECT_EQ(attach_socket_path("1x"), "1x");
  EXPECT_EQ(attach_socket_path("0"), "0");
  EXPECT_EQ(attach_socket_path("99999999999"), "99999999999");
}

RunningNode answered(std::string socket, int32_t node, std::string caller, int32_t minutes,
                     uint8_t viewers, std::string doing) {
  RunningNode listed;
  listed.socket = std::move(socket);
  listed.answered = true;
  listed.facts.node = node;
  listed.facts.caller = std::move(caller);
  listed.facts.minutes_left = minutes;
  listed.facts.viewers = viewers;
  listed.facts.doing = std::move(doing);
  return listed;
}

// Long names, long doings, a node by process id and sockets nobody answers on: every line fits
// 80 columns, nothing of what a sysop needs to attach is cut, and the nodes come by number.
TEST(NodeListTest, FitsEightyColumnsWithLongNamesAndSockets) {
  RunningNode stale;
  stale.socket = "wallscrib-pid4194303.sock";
  stale.trouble = "not running (left by a node that ended)";
  RunningNode hung;
  hung.socket = "wallscrib-node9.sock";
  hung.trouble = "not answering";
  const std::string text = node_list_text({
      answered("wallscrib-pid4194304.sock", 0, "ANN SYSOP", 12, 0, "at the main menu"),
      stale,
      answered("wallscrib-node2.sock", 2, "BARTHOLOMEW MAXIMILIAN ABERCROMBIE", 45, 1,
               "reading the introduction, window 120x26"),
      answered("wallscrib-node1.sock", 1, "", 30, 0, "waiting for a call"),
      hung,
  });
  EXPECT_EQ(text,
            "Node Caller                   Minutes Sysops  Doing\n"
            "1    -                             30      0  waiting for a call\n"
            "2    BARTHOLOMEW MAXIMILIAN A      45      1  reading the introduction, window\n"
            "                                              120x26\n"
            "-    wallscrib-node9.sock: not answering\n"
            "-    wallscrib-pid4194303.sock: not running (left by a node that ended)\n"
            "-    ANN SYSOP                     12      0  at the main menu\n"
            "     /attach:wallscrib-pid4194304.sock\n");
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    EXPECT_LE(end - start, node_list_width) << text.substr(start, end - start);
    start = end + 1;
  }
}

// What a node says of itself is shown as printable text and kept to its column, however long.
TEST(NodeListTest, AnUnbrokenDoingIsCutIntoLinesAndControlsAreShownByName) {
  const std::string text = node_list_text(
      {answered("wallscrib-node3.sock", 3, "EVE\x1b[2J", 5, 0, std::string(70, 'x'))});
  EXPECT_EQ(text,
            "Node Caller                   Minutes Sysops  Doing\n"
            "3    EVE<ESC>[2J                    5      0  " +
                std::string(34, 'x') + "\n" + std::string(46, ' ') + std::string(34, 'x') + "\n" +
                std::string(46, ' ') + "xx\n");
}

}  // namespace
