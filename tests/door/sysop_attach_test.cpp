#include "door/sysop_attach.h"

#include <gtest/gtest.h>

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

}  // namespace
