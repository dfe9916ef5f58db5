#include "platform/node_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/temp_dir.h"
#include "platform/wait.h"

namespace {

// A socket listening at `name` as another node's would be; -1 when it cannot be made.
int listen_at(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What a node killed with SIGKILL leaves: the socket file, and nobody listening on it.
void leave_stale_socket(const std::string& name) {
  const int fd = listen_at(name);
  ASSERT_GE(fd, 0);
  close(fd);
}

// Lets the node's sources do what is due, without sleeping.
void pump(int passes = 6) {
  for (int i = 0; i < passes; ++i) wait_until(clock_source().monotonic_us());
}

// A program on the node's socket, driven by hand: what it receives goes into its own copy of
// the screen.
class TestViewer {
 public:
  explicit TestViewer(const std::string& name) {
    ConnectResult result = ConnectResult::failed;
    fd_ = node_socket_connect(name, result);
    EXPECT_EQ(result, ConnectResult::connected);
  }
  ~TestViewer() {
    if (fd_ >= 0) close(fd_);
  }
  void send_bytes(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void hello(AttachRequest request) { send_bytes(attach_hello(request)); }
  // Everything that has arrived, as messages; screen messages are applied to the copy.
  std::vector<AttachMessage> receive() {
    char bytes[65536];
    for (;;) {
      const ssize_t got = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
      if (got == 0) hung_up = true;
      if (got <= 0) break;
      reader_.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
    }
    std::vector<AttachMessage> messages;
    AttachMessage message;
    while (reader_.next(message)) {
      if (message.type == AttachType::cells || message.type == AttachType::cursor) {
        EXPECT_TRUE(attach_apply_screen(message, copy));
      }
      messages.push_back(message);
    }
    EXPECT_FALSE(reader_.broken());
    return messages;
  }
  bool copy_matches(const TextScreen& screen) const {
    for (int row = 0; row < TextScreen::rows; ++row) {
      for (int column = 0; column < TextScreen::columns; ++column) {
        if (screen.cell(row, column).character != copy.cell(row, column).character ||
            screen.cell(row, column).attribute != copy.cell(row, column).attribute) {
          return false;
        }
      }
    }
    return screen.cursor_row() == copy.cursor_row() &&
           screen.cursor_column() == copy.cursor_column();
  }

  TextScreen copy;
  bool hung_up = false;

 private:
  int fd_ = -1;
  AttachReader reader_;
};

bool has_type(const std::vector<AttachMessage>& messages, AttachType type) {
  for (const AttachMessage& message : messages) {
    if (message.type == type) return true;
  }
  return false;
}

const AttachMessage* first_of(const std::vector<AttachMessage>& messages, AttachType type) {
  for (const AttachMessage& message : messages) {
    if (message.type == type) return &message;
  }
  return nullptr;
}

class NodeSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { console_reset(); }
  void TearDown() override {
    node_socket_close("");
    console_reset();
  }

  // Opens node 1's socket with facts a test can set.
  std::string open_node(int node = 1) {
    return node_socket_open(node, [this] { return facts; });
  }

  TempDir folder;
  NodeFacts facts;
  const std::string node1 = node_socket_name(1, 0);
  const std::string own_pid_name = node_socket_name(0, static_cast<int>(getpid()));
};

// The lowest descriptor number free now: one that a failed call left open would hold it.
int lowest_free_descriptor() {
  const int fd = dup(STDERR_FILENO);
  close(fd);
  return fd;
}

TEST(NodeSocketNameTest, ByNodeNumberElseByProcessId) {
  EXPECT_EQ(node_socket_name(1, 4242), "wallscrib-node1.sock");
  EXPECT_EQ(node_socket_name(0, 4242), "wallscrib-pid4242.sock");
  EXPECT_TRUE(node_socket_name_matches("wallscrib-node12.sock"));
  EXPECT_TRUE(node_socket_name_matches("wallscrib-pid4242.sock"));
  EXPECT_FALSE(node_socket_name_matches("wallscrib-.sock"));
  EXPECT_FALSE(node_socket_name_matches("wallscrib.cfg"));
  EXPECT_FALSE(node_socket_name_matches("wscrib.brd"));
}

TEST_F(NodeSocketTest, AFreeNameIsTakenWithModeSixHundred) {
  SocketClaim claim = SocketClaim::failed;
  const int fd = node_socket_claim(node1, claim);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(claim, SocketClaim::taken);
  EXPECT_GT(fd, STDERR_FILENO);
  struct stat info {};
  ASSERT_EQ(lstat(node1.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  close(fd);
}

TEST_F(NodeSocketTest, ASocketLeftByAKilledNodeIsTakenOver) {
  leave_stale_socket(node1);
  EXPECT_EQ(open_node(), node1);
  TestViewer viewer(node1);
  viewer.hello(AttachRequest::list);
  pump();
  EXPECT_TRUE(has_type(viewer.receive(), AttachType::facts));
}

TEST_F(NodeSocketTest, ALiveNodesSocketIsLeftAloneAndThisNodeGoesByItsProcessId) {
  const int other = listen_at(node1);
  ASSERT_GE(other, 0);
  SocketClaim claim = SocketClaim::failed;
  EXPECT_EQ(node_socket_claim(node1, claim), -1);
  EXPECT_EQ(claim, SocketClaim::live_node);
  EXPECT_EQ(open_node(), own_pid_name);
  // The other node still answers on its own name.
  ConnectResult result = ConnectResult::failed;
  const int fd = node_socket_connect(node1, result);
  EXPECT_EQ(result, ConnectResult::connected);
  if (fd >= 0) close(fd);
  close(other);
}

TEST_F(NodeSocketTest, AFileThatIsNoSocketIsNeverRemoved) {
  folder.write_file(node1, "somebody's notes");
  SocketClaim claim = SocketClaim::failed;
  EXPECT_EQ(node_socket_claim(node1, claim), -1);
  EXPECT_EQ(claim, SocketClaim::not_a_socket);
  EXPECT_EQ(folder.read_file(node1), "somebody's notes");
  EXPECT_EQ(open_node(), own_pid_name);
}

TEST_F(NodeSocketTest, ASymlinkIsNeverFollowedOrRemoved) {
  folder.write_file("target", "kept");
  ASSERT_EQ(symlink("target", node1.c_str()), 0);
  SocketClaim claim = SocketClaim::failed;
  EXPECT_EQ(node_socket_claim(node1, claim), -1);
  EXPECT_EQ(claim, SocketClaim::symbolic_link);
  EXPECT_EQ(folder.read_file("target"), "kept");
  // Also when it leads to a node's socket: the link is not the node's.
  const int other = listen_at("elsewhere.sock");
  ASSERT_GE(other, 0);
  ASSERT_EQ(unlink(node1.c_str()), 0);
  ASSERT_EQ(symlink("elsewhere.sock", node1.c_str()), 0);
  SocketClaim by_number = SocketClaim::taken;
  EXPECT_EQ(node_socket_open(
                1, [] { return NodeFacts{}; }, &by_number),
            own_pid_name);
  EXPECT_EQ(by_number, SocketClaim::symbolic_link);
  char target[64] = {};
  EXPECT_GT(readlink(node1.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "elsewhere.sock");
  close(other);
}

// A node without a number takes the lowest one whose name nobody holds: a running node's name
// and anything that is no node's socket are passed over, a killed node's number is free again.
TEST_F(NodeSocketTest, ANodeWithoutANumberTakesTheLowestFree) {
  const int live = listen_at(node1);
  ASSERT_GE(live, 0);
  folder.write_file(node_socket_name(2, 0), "somebody's notes");
  leave_stale_socket(node_socket_name(3, 0));
  const int also_live = listen_at(node_socket_name(4, 0));
  ASSERT_GE(also_live, 0);
  EXPECT_EQ(open_node(0), node_socket_name(3, 0));
  EXPECT_EQ(node_socket_number(), 3);
  EXPECT_EQ(folder.read_file(node_socket_name(2, 0)), "somebody's notes");
  node_socket_close("");
  EXPECT_EQ(node_socket_number(), 0);
  // The first free number after its socket is gone.
  close(live);
  EXPECT_EQ(open_node(0), node1);
  EXPECT_EQ(node_socket_number(), 1);
  close(also_live);
}

TEST_F(NodeSocketTest, ANodeByProcessIdHasNoNumber) {
  const int other = listen_at(node1);
  ASSERT_GE(other, 0);
  EXPECT_EQ(open_node(1), own_pid_name);
  EXPECT_EQ(node_socket_number(), 0);
  close(other);
}

TEST_F(NodeSocketTest, WhenNoNumberCanBeTakenTheNodeGoesByItsProcessIdIfItCan) {
  {
    FaultInjection faults;
    faults.fail(FaultCall::bind, 1, EACCES);
    EXPECT_EQ(open_node(0), own_pid_name);
  }
  EXPECT_EQ(node_socket_number(), 0);
  EXPECT_FALSE(folder.exists(node1));
}

// Nodes starting at the same moment, each a process of its own: every one gets a number of its
// own, and together they fill 1 to N.
TEST_F(NodeSocketTest, NodesStartingAtOnceNeverTakeTheSameNumber) {
  constexpr int nodes = 8;
  // The start: the parent closes its end of `go` and every child's read returns at once. The
  // children keep listening until the parent closes its end of `done`.
  int go[2];
  int done[2];
  int told[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(told), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < nodes; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      close(done[1]);
      close(told[0]);
      char byte = 0;
      if (read(go[0], &byte, 1) != 0) _exit(2);
      int number = 0;
      SocketClaim claim = SocketClaim::failed;
      const int fd = node_socket_claim_lowest(number, claim);
      const auto reply = static_cast<unsigned char>(fd >= 0 ? number : 0);
      if (write(told[1], &reply, 1) != 1) _exit(2);
      while (read(done[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(done[0]);
  close(told[1]);
  close(go[1]);
  std::vector<int> numbers;
  for (int i = 0; i < nodes; ++i) {
    unsigned char byte = 0;
    ASSERT_EQ(read(told[0], &byte, 1), 1);
    numbers.push_back(byte);
  }
  close(done[1]);
  close(told[0]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> expected(nodes);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(numbers, expected);
}

// A folder after some nodes were killed, with nodes still running, one of them too busy to take
// another connection, and things of the same names that are no node's socket.
TEST_F(NodeSocketTest, TheSocketsOfNodesThatHaveGoneAreSweptAndNothingElse) {
  leave_stale_socket("wallscrib-pid1001.sock");
  leave_stale_socket("wallscrib-node7.sock");
  const int live = listen_at("wallscrib-pid1002.sock");
  ASSERT_GE(live, 0);
  // A node that does not accept (stopped, say) until its queue is full: busy, not gone.
  const int busy = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "wallscrib-pid1006.sock");
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(busy, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    queued.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN);
  // A symbolic link at a node socket's name, to a socket nobody listens on.
  leave_stale_socket("elsewhere.sock");
  ASSERT_EQ(symlink("elsewhere.sock", "wallscrib-pid1003.sock"), 0);
  folder.write_file("wallscrib-pid1004.sock", "somebody's notes");
  ASSERT_EQ(mkdir("wallscrib-pid1007.sock", 0700), 0);
  leave_stale_socket("wallscrib-pid1005.sock");
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(lchown("wallscrib-pid1005.sock", 12345, 12345), 0);  // another user's
  }

  using Names = std::vector<std::string>;
  const Names stale =
      as_root ? Names{"wallscrib-node7.sock", "wallscrib-pid1001.sock"}
              : Names{"wallscrib-node7.sock", "wallscrib-pid1001.sock", "wallscrib-pid1005.sock"};
  // Looking for them removes nothing; the sweep then removes just those.
  EXPECT_EQ(node_sockets_stale(), stale);
  EXPECT_TRUE(folder.exists("wallscrib-pid1001.sock"));
  EXPECT_EQ(node_socket_sweep(), stale);
  EXPECT_FALSE(folder.exists("wallscrib-pid1001.sock"));
  EXPECT_FALSE(folder.exists("wallscrib-node7.sock"));
  EXPECT_EQ(folder.exists("wallscrib-pid1005.sock"), as_root);
  for (const char* kept : {"wallscrib-pid1002.sock", "wallscrib-pid1006.sock", "elsewhere.sock",
                           "wallscrib-pid1007.sock"}) {
    EXPECT_TRUE(folder.exists(kept)) << kept;
  }
  struct stat link {};
  ASSERT_EQ(lstat("wallscrib-pid1003.sock", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(folder.read_file("wallscrib-pid1004.sock"), "somebody's notes");
  // The running node still answers.
  ConnectResult result = ConnectResult::failed;
  const int fd = node_socket_connect("wallscrib-pid1002.sock", result);
  EXPECT_EQ(result, ConnectResult::connected);
  if (fd >= 0) close(fd);
  for (const int waiting : queued) close(waiting);
  close(busy);
  close(live);
}

TEST_F(NodeSocketTest, ANodesStartSweepsFirst) {
  leave_stale_socket("wallscrib-pid1001.sock");
  EXPECT_EQ(open_node(), node1);
  EXPECT_FALSE(folder.exists("wallscrib-pid1001.sock"));
  EXPECT_TRUE(folder.exists(node1));
  EXPECT_TRUE(node_socket_sweep().empty());  // its own socket is live
  EXPECT_TRUE(folder.exists(node1));
}

TEST_F(NodeSocketTest, TheEndSaysByeAndRemovesTheSocket) {
  ASSERT_EQ(open_node(), node1);
  TestViewer viewer(node1);
  viewer.hello(AttachRequest::attach);
  pump();
  viewer.receive();
  console_write("last words");
  node_socket_close("The node's session has ended.");
  const std::vector<AttachMessage> messages = viewer.receive();
  const AttachMessage* bye = first_of(messages, AttachType::bye);
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(bye->payload, "The node's session has ended.");
  // The last screen came before the goodbye.
  EXPECT_TRUE(viewer.copy_matches(console_screen()));
  EXPECT_FALSE(folder.exists(node1));
  node_socket_close("again");
}

TEST_F(NodeSocketTest, ANameAnotherNodeTookMeanwhileIsNotRemoved) {
  ASSERT_EQ(open_node(), node1);
  // Somebody removed the socket and another node made its own under the name.
  ASSERT_EQ(unlink(node1.c_str()), 0);
  const int other = listen_at(node1);
  ASSERT_GE(other, 0);
  node_socket_close("");
  EXPECT_TRUE(folder.exists(node1));
  close(other);
}

TEST_F(NodeSocketTest, AnAttachedViewerSeesTheScreenAndItsKeysReachTheKeyboard) {
  console_write("\x1b[44mhello\x1b[25;1Hstatus line");
  facts.node = 1;
  facts.caller = "JOHN SMITH";
  ASSERT_EQ(open_node(), node1);
  TestViewer viewer(node1);
  viewer.hello(AttachRequest::attach);
  pump();
  std::vector<AttachMessage> messages = viewer.receive();
  ASSERT_FALSE(messages.empty());
  ASSERT_EQ(messages[0].type, AttachType::welcome);
  NodeFacts welcomed;
  ASSERT_TRUE(attach_decode_facts(messages[0].payload, welcomed));
  EXPECT_EQ(welcomed.caller, "JOHN SMITH");
  EXPECT_EQ(welcomed.pid, static_cast<int32_t>(getpid()));
  EXPECT_TRUE(viewer.copy_matches(console_screen()));
  EXPECT_EQ(node_socket_viewers(), 1);

  // ALT-C and a letter: the node's wait reports them and the keyboard queue holds them.
  viewer.send_bytes(attach_keys_messages({0, 46, 'x'}));
  bool news = false;
  for (int i = 0; i < 6; ++i) news = wait_until(clock_source().monotonic_us()) || news;
  EXPECT_TRUE(news);
  EXPECT_EQ(console_read_key(), 0);
  EXPECT_EQ(console_read_key(), 46);
  EXPECT_EQ(console_read_key(), 'x');
  EXPECT_FALSE(console_key_waiting());

  console_write("\x1b[2;1Hmore");
  pump();
  viewer.receive();
  EXPECT_TRUE(viewer.copy_matches(console_screen()));
}

TEST_F(NodeSocketTest, TwoViewersAreBothServedEachWithItsOwnView) {
  ASSERT_EQ(open_node(), node1);
  TestViewer first(node1);
  TestViewer second(node1);
  first.hello(AttachRequest::attach);
  second.hello(AttachRequest::attach);
  pump();
  first.receive();
  second.receive();
  EXPECT_EQ(node_socket_viewers(), 2);
  console_write("one");
  pump();
  first.receive();
  console_write("\r\ntwo");
  pump();
  // The second viewer had not read the first change: it still gets both.
  first.receive();
  second.receive();
  EXPECT_TRUE(first.copy_matches(console_screen()));
  EXPECT_TRUE(second.copy_matches(console_screen()));
}

TEST_F(NodeSocketTest, OneViewerTooManyIsRefusedWithAReason) {
  ASSERT_EQ(open_node(), node1);
  std::vector<std::unique_ptr<TestViewer>> viewers;
  for (int i = 0; i < node_socket_most_viewers; ++i) {
    viewers.push_back(std::make_unique<TestViewer>(node1));
    viewers.back()->hello(AttachRequest::attach);
  }
  pump();
  EXPECT_EQ(node_socket_viewers(), node_socket_most_viewers);
  TestViewer extra(node1);
  extra.hello(AttachRequest::attach);
  pump();
  const std::vector<AttachMessage> messages = extra.receive();
  const AttachMessage* refused = first_of(messages, AttachType::refused);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->payload, "This node already has 4 sysops attached.");
  EXPECT_TRUE(extra.hung_up);
  // A list of the nodes is still answered.
  TestViewer lister(node1);
  lister.hello(AttachRequest::list);
  pump();
  EXPECT_TRUE(has_type(lister.receive(), AttachType::facts));
}

TEST_F(NodeSocketTest, AListRequestGetsTheFactsAndTheNodeHangsUp) {
  facts.node = 1;
  facts.minutes_left = 41;
  facts.caller = "JOHN SMITH";
  facts.doing = "at the main menu";
  ASSERT_EQ(open_node(), node1);
  TestViewer attached(node1);
  attached.hello(AttachRequest::attach);
  TestViewer lister(node1);
  lister.hello(AttachRequest::list);
  pump();
  const std::vector<AttachMessage> messages = lister.receive();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].type, AttachType::facts);
  NodeFacts listed;
  ASSERT_TRUE(attach_decode_facts(messages[0].payload, listed));
  EXPECT_EQ(listed.node, 1);
  EXPECT_EQ(listed.minutes_left, 41);
  EXPECT_EQ(listed.caller, "JOHN SMITH");
  EXPECT_EQ(listed.doing, "at the main menu");
  EXPECT_EQ(listed.viewers, 1);
  EXPECT_TRUE(lister.hung_up);
}

TEST_F(NodeSocketTest, AStrangerIsToldAndDropped) {
  ASSERT_EQ(open_node(), node1);
  TestViewer stranger(node1);
  stranger.send_bytes(attach_encode(AttachType::keys, "x"));
  pump();
  EXPECT_TRUE(has_type(stranger.receive(), AttachType::refused));
  EXPECT_TRUE(stranger.hung_up);
  EXPECT_FALSE(console_key_waiting());

  TestViewer garbage(node1);
  garbage.send_bytes("GET / HTTP/1.0\r\n\r\n");
  pump();
  garbage.receive();
  EXPECT_TRUE(garbage.hung_up);
  EXPECT_EQ(node_socket_viewers(), 0);
}

// A viewer that stops reading never holds the node up: the node goes on changing its screen,
// and once the viewer reads again it catches up with the screen as it is then.
TEST_F(NodeSocketTest, AStuckViewerNeverBlocksTheNodeAndCatchesUpLater) {
  ASSERT_EQ(open_node(), node1);
  TestViewer stuck(node1);
  stuck.hello(AttachRequest::attach);
  pump();
  for (int round = 0; round < 400; ++round) {
    const char letter = static_cast<char>('A' + round % 26);
    console_write("\x1b[1;1H\x1b[" + std::to_string(31 + round % 7) + "m" +
                  std::string(24 * 80, letter));
    pump(1);
  }
  for (int i = 0; i < 200 && !stuck.copy_matches(console_screen()); ++i) {
    stuck.receive();
    pump(2);
  }
  EXPECT_TRUE(stuck.copy_matches(console_screen()));
  EXPECT_FALSE(stuck.hung_up);
}

TEST_F(NodeSocketTest, AViewerThatLeavesIsForgotten) {
  ASSERT_EQ(open_node(), node1);
  {
    TestViewer viewer(node1);
    viewer.hello(AttachRequest::attach);
    pump();
    EXPECT_EQ(node_socket_viewers(), 1);
  }
  pump();
  EXPECT_EQ(node_socket_viewers(), 0);
  // Writing on after the viewer left is no error (no signal, no stop).
  console_write("still going");
  pump();
}

TEST_F(NodeSocketTest, ConnectTellsAMissingSocketFromAStaleOne) {
  ConnectResult result = ConnectResult::connected;
  EXPECT_EQ(node_socket_connect(node1, result), -1);
  EXPECT_EQ(result, ConnectResult::no_socket);
  leave_stale_socket(node1);
  EXPECT_EQ(node_socket_connect(node1, result), -1);
  EXPECT_EQ(result, ConnectResult::stale);
  // A path longer than a socket address holds is said to be too long, not tried cut short.
  EXPECT_EQ(node_socket_connect(std::string(200, 'x'), result), -1);
  EXPECT_EQ(result, ConnectResult::failed);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace

namespace {

struct ClaimFault {
  const char* what;
  FaultCall call;
  int error;
};

void PrintTo(const ClaimFault& c, std::ostream* out) { *out << c.what; }

class NodeSocketClaimFault : public NodeSocketTest,
                             public ::testing::WithParamInterface<ClaimFault> {};

// A socket that can not be made, bound or listened on is no claim: the reason is the system's,
// nothing is left under the name and no descriptor is kept, so the next try starts afresh.
TEST_P(NodeSocketClaimFault, FailsWithTheReasonAndLeavesNothingBehind) {
  const ClaimFault& c = GetParam();
  const int free_before = lowest_free_descriptor();
  {
    FaultInjection faults;
    faults.fail(c.call, 1, c.error);
    SocketClaim claim = SocketClaim::taken;
    errno = 0;
    EXPECT_EQ(node_socket_claim(node1, claim), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(claim, SocketClaim::failed);
  }
  struct stat info {};
  EXPECT_NE(lstat(node1.c_str(), &info), 0);
  EXPECT_EQ(lowest_free_descriptor(), free_before);
  SocketClaim claim = SocketClaim::failed;
  const int fd = node_socket_claim(node1, claim);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(claim, SocketClaim::taken);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeSocketClaimFault,
    ::testing::Values(
        ClaimFault{
            .what = "the_name_can_not_be_looked_at", .call = FaultCall::lstat, .error = EACCES},
        ClaimFault{.what = "out_of_descriptors", .call = FaultCall::socket, .error = EMFILE},
        ClaimFault{
            .what = "the_folder_refuses_the_socket", .call = FaultCall::bind, .error = EACCES},
        ClaimFault{.what = "listening_fails_after_the_bind",
                   .call = FaultCall::listen,
                   .error = EADDRINUSE}),
    [](const ::testing::TestParamInfo<ClaimFault>& param) {
      return std::string(param.param.what);
    });

// A connection the node can not take (it is out of descriptors) stays queued and keeps the
// socket ready: the node leaves its socket alone for a second instead of having every wait wake
// for it at once, then takes the connection.
TEST_F(NodeSocketTest, AConnectionThatCanNotBeTakenPausesTheSocketInsteadOfSpinning) {
  PolledClock clock;
  ASSERT_EQ(open_node(), node1);
  FaultInjection faults;
  faults.fail(FaultCall::accept4, 1, EMFILE);
  TestViewer viewer(node1);
  viewer.hello(AttachRequest::list);
  pump();
  EXPECT_EQ(faults.count(FaultCall::accept4), 1);
  EXPECT_TRUE(viewer.receive().empty());

  clock.advance(999'999);
  pump();
  EXPECT_EQ(faults.count(FaultCall::accept4), 1);
  clock.advance(1);
  pump();
  EXPECT_TRUE(has_type(viewer.receive(), AttachType::facts));
}

}  // namespace
