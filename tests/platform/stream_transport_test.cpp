#include "platform/stream_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/descriptor_reads.h"
#include "platform/serial.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/temp_dir.h"
#include "platform/wait.h"

namespace {

bool non_blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// What the transport delivers within a generous limit, until `count` bytes came.
std::string take_from(Transport& line, std::size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd ready{line.fd(), POLLIN, 0};
    if (line.fd() < 0 || poll(&ready, 1, 5000) != 1) break;
    unsigned char piece[256];
    const ssize_t n = line.read_some(piece, sizeof piece);
    if (n < 0) break;
    got.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(n));
  }
  return got;
}

ssize_t put(Transport& line, std::string_view bytes) {
  return line.write_some(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Reads until the line reports its end (-1), within a generous limit; false when it never did.
bool reads_to_the_end(Transport& line) {
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char byte = 0;
    if (line.read_some(&byte, 1) < 0) return true;
    pollfd ready{line.fd(), POLLIN, 0};
    if (line.fd() < 0) return false;
    poll(&ready, 1, 100);
  }
  return false;
}

TEST(StreamTransport, DescriptorKinds) {
  TempDir dir;
  dir.write_file("plain", "x");
  const int file = ::open("plain", O_RDONLY | O_CLOEXEC);
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  SocketPair sockets;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int closed = 999;
  ASSERT_LT(fcntl(closed, F_GETFD), 0);

  const struct {
    const char* what;
    int fd;
    DescriptorKind kind;
  } cases[] = {
      {.what = "a socket", .fd = sockets.door(), .kind = DescriptorKind::socket},
      {.what = "a pseudo-terminal", .fd = slave, .kind = DescriptorKind::terminal},
      {.what = "a regular file", .fd = file, .kind = DescriptorKind::other},
      {.what = "a pipe", .fd = pipe_ends[0], .kind = DescriptorKind::other},
      {.what = "a closed number", .fd = closed, .kind = DescriptorKind::missing},
      {.what = "a negative number", .fd = -1, .kind = DescriptorKind::missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(descriptor_kind(c.fd), c.kind);
    if (c.kind != DescriptorKind::socket && c.fd >= 0) {
      EXPECT_EQ(socket_transport_on(c.fd, StreamEnd::hand_back), nullptr);
    }
  }
  for (const int fd : {file, pipe_ends[0], pipe_ends[1], master, slave}) ::close(fd);
}

TEST(StreamTransport, SocketCarriesBytesBothWaysAndEndOfFileIsCarrierLoss) {
  SocketPair sockets;
  auto line = socket_transport_on(sockets.door(), StreamEnd::hand_back);
  sockets.door() = -1;  // the transport owns it now
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->carrier());
  unsigned char nothing[8];
  EXPECT_EQ(line->read_some(nothing, sizeof nothing), 0);

  const std::string to_caller("Hello\r\n\xff\x00\x1b[2J", 11);
  EXPECT_EQ(put(*line, to_caller), static_cast<ssize_t>(to_caller.size()));
  EXPECT_EQ(read_from(sockets.caller(), to_caller.size()), to_caller);
  const std::string from_caller("a\r\x1b[A\xff\xfb\x01", 8);
  ASSERT_EQ(::write(sockets.caller(), from_caller.data(), from_caller.size()), 8);
  EXPECT_EQ(take_from(*line, from_caller.size()), from_caller);

  ::close(sockets.caller());
  sockets.caller() = -1;
  EXPECT_TRUE(reads_to_the_end(*line));
  EXPECT_FALSE(line->carrier());
  EXPECT_EQ(line->fd(), -1);  // no longer polled: it would be ready for ever
  EXPECT_EQ(put(*line, "x"), -1);
}

// A read that did not find the end stands for the look at carrier that follows it; a caller
// who goes after that read is seen by the next read, after the last bytes the caller sent.
TEST(StreamTransport, ACallerWhoGoesAfterAReadIsSeenAtTheNextRead) {
  SocketPair sockets;
  auto line = socket_transport_on(sockets.door(), StreamEnd::hand_back);
  sockets.door() = -1;
  unsigned char nothing[8];
  EXPECT_EQ(line->read_some(nothing, sizeof nothing), 0);
  EXPECT_TRUE(line->carrier());
  ASSERT_EQ(::write(sockets.caller(), "bye", 3), 3);
  ::close(sockets.caller());
  sockets.caller() = -1;
  EXPECT_EQ(take_from(*line, 3), "bye");
  EXPECT_TRUE(line->carrier());
  EXPECT_EQ(line->read_some(nothing, sizeof nothing), -1);
  EXPECT_FALSE(line->carrier());
}

TEST(StreamTransport, AResetIsCarrierLoss) {
  LoopbackListener listener;
  std::string error;
  auto line = socket_connect_loopback(listener.port, error);
  ASSERT_NE(line, nullptr) << error;
  const int caller = listener.accept_one();
  const linger abort_close{.l_onoff = 1, .l_linger = 0};
  setsockopt(caller, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  ::close(caller);  // sends a reset
  EXPECT_TRUE(reads_to_the_end(*line));
  EXPECT_FALSE(line->carrier());
}

TEST(StreamTransport, WritingToACallerWhoHasGoneIsCarrierLossNotASignal) {
  SocketPair sockets;
  auto line = socket_transport_on(sockets.door(), StreamEnd::hand_back);
  sockets.door() = -1;
  ::close(sockets.caller());
  sockets.caller() = -1;
  // Without MSG_NOSIGNAL this write would end the test program with SIGPIPE.
  EXPECT_EQ(put(*line, "bye"), -1);
  EXPECT_FALSE(line->carrier());
}

TEST(StreamTransport, AFullSocketTakesNothingUntilTheCallerReads) {
  SocketPair sockets;
  auto line = socket_transport_on(sockets.door(), StreamEnd::hand_back);
  sockets.door() = -1;
  const std::string block(65536, 'x');
  std::size_t taken = 0;
  for (ssize_t n = 1; n > 0;) {
    n = put(*line, block);
    ASSERT_GE(n, 0);
    taken += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(put(*line, "y"), 0);  // full: nothing taken, nothing lost, no error
  EXPECT_TRUE(line->carrier());
  EXPECT_EQ(read_from(sockets.caller(), taken).size(), taken);
  pollfd room{line->output_fd(), POLLOUT, 0};
  EXPECT_EQ(poll(&room, 1, 5000), 1);
  EXPECT_EQ(put(*line, "y"), 1);
}

TEST(StreamTransport, AnInheritedSocketIsHandedBackAsItCame) {
  SocketPair sockets;
  const int bbs_copy = ::dup(sockets.door());
  ASSERT_FALSE(non_blocking(bbs_copy));
  {
    auto line = socket_transport_on(sockets.door(), StreamEnd::hand_back);
    sockets.door() = -1;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(non_blocking(bbs_copy));  // one open file, shared with the BBS
    EXPECT_EQ(put(*line, "door"), 4);
  }
  EXPECT_FALSE(non_blocking(bbs_copy));
  // The connection goes on for the BBS.
  ASSERT_EQ(::write(bbs_copy, "bbs", 3), 3);
  EXPECT_EQ(read_from(sockets.caller(), 7), "doorbbs");
  ::close(bbs_copy);
}

bool small_writes_delayed(int fd) {
  int off = 0;
  socklen_t size = sizeof off;
  EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, &size), 0);
  return off == 0;
}

TEST(StreamTransport, ATcpCallerGetsSmallWritesAtOnceAndTheSocketBackAsItCame) {
  LoopbackListener listener;
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listener.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int door = listener.accept_one();
  const int bbs_copy = ::dup(door);
  ASSERT_TRUE(small_writes_delayed(bbs_copy));
  {
    auto line = socket_transport_on(door, StreamEnd::hand_back);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(small_writes_delayed(bbs_copy));
  }
  EXPECT_TRUE(small_writes_delayed(bbs_copy));
  std::string error;
  auto back = socket_connect_loopback(listener.port, error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_FALSE(small_writes_delayed(back->fd()));
  const int bbs_end = listener.accept_one();
  ::close(bbs_end);
  ::close(bbs_copy);
  ::close(caller);
}

TEST(StreamTransport, HangingUpEndsTheConnectionForEveryHolder) {
  SocketPair sockets;
  const int other_copy = ::dup(sockets.door());
  {
    auto line = socket_transport_on(sockets.door(), StreamEnd::hang_up);
    sockets.door() = -1;
    EXPECT_EQ(put(*line, "bye"), 3);
    // The caller's last keys, still unread when the door hangs up, and its own close.
    ASSERT_EQ(::write(sockets.caller(), "late", 4), 4);
    shutdown(sockets.caller(), SHUT_WR);
  }
  EXPECT_EQ(read_from(sockets.caller(), 100), "bye");  // then the end, though a copy is open
  ::close(other_copy);
}

// A signal that interrupts the hang-up's wait for the caller's side does not cut it short: the
// caller's last keys and its close are still read, so the socket is never closed with input
// unread (which would reset the connection).
TEST(StreamTransport, ASignalDuringTheHangUpDoesNotCutItsWaitShort) {
  SocketPair sockets;
  auto line = socket_transport_on(sockets.door(), StreamEnd::hang_up);
  sockets.door() = -1;
  EXPECT_EQ(put(*line, "bye"), 3);
  ASSERT_EQ(::write(sockets.caller(), "late", 4), 4);
  shutdown(sockets.caller(), SHUT_WR);
  FaultInjection faults;
  faults.fail(FaultCall::poll, 1, EINTR);
  line->hang_up();
  EXPECT_EQ(faults.count(FaultCall::read), 2);  // the caller's keys, then its end
  EXPECT_EQ(read_from(sockets.caller(), 100), "bye");
}

TEST(StreamTransport, PipesCarryTheStreamAndEitherEndGoingIsCarrierLoss) {
  signal(SIGPIPE, SIG_IGN);  // as the door runs: a broken pipe is a failed write
  int to_door[2];
  int from_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
  {
    auto line = stream_transport_on(to_door[0], from_door[1], StreamEnd::hand_back);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->output_fd(), line->fd());
    EXPECT_EQ(put(*line, "menu"), 4);
    EXPECT_EQ(read_from(from_door[0], 4), "menu");
    ASSERT_EQ(::write(to_door[1], "W\r", 2), 2);
    ::close(to_door[1]);  // the caller's last keys still arrive before the end
    EXPECT_TRUE(line->carrier());
    EXPECT_EQ(take_from(*line, 2), "W\r");
    EXPECT_TRUE(reads_to_the_end(*line));
    EXPECT_FALSE(line->carrier());
  }
  // The descriptors are left open and as they were.
  EXPECT_FALSE(non_blocking(to_door[0]));
  EXPECT_FALSE(non_blocking(from_door[1]));
  {
    auto line = stream_transport_on(to_door[0], from_door[1], StreamEnd::hand_back);
    ::close(from_door[0]);
    EXPECT_FALSE(line->carrier());
    EXPECT_EQ(put(*line, "x"), -1);
  }
  ::close(to_door[0]);
  ::close(from_door[1]);
}

// An SSH caller's pseudo-terminal: raw while the door has it, its window read at every look so
// a caller's resize is seen, and given back as it came.
TEST(StreamTransport, ACallersTerminalIsRawItsWindowReadAtEachLookAndGivenBack) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 132;
  size.ws_row = 43;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  EXPECT_EQ(terminal_caller_window().columns, 0);
  {
    auto line = stream_transport_on(slave, slave, StreamEnd::hang_up);
    ASSERT_NE(line, nullptr);
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_iflag & ICRNL, 0u);  // ENTER stays CR
    EXPECT_EQ(during.c_oflag & OPOST, 0u);  // the door's CR LF go out as they are
    EXPECT_EQ(terminal_caller_window().columns, 132);
    EXPECT_EQ(terminal_caller_window().rows, 43);
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(terminal_caller_window().columns, 100);
    EXPECT_EQ(terminal_caller_window().rows, 30);
    // The caller's keys come as typed.
    ASSERT_EQ(::write(master, "w\r", 2), 2);
    EXPECT_EQ(take_from(*line, 2), "w\r");
    EXPECT_EQ(put(*line, "\r\n"), 2);
    EXPECT_EQ(read_from(master, 2), "\r\n");
  }
  EXPECT_EQ(terminal_caller_window().columns, 0);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_FALSE(non_blocking(slave));
  // A caller on pipes has no window.
  int to_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  {
    auto line = stream_transport_on(to_door[0], to_door[1], StreamEnd::hand_back);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(terminal_caller_window().columns, 0);
    EXPECT_EQ(terminal_caller_window().rows, 0);
  }
  ::close(to_door[0]);
  ::close(to_door[1]);
  ::close(slave);
  ::close(master);
}

TEST(StreamTransport, ConnectingBackToNobodySaysWhy) {
  int port = 0;
  {
    LoopbackListener gone;
    port = gone.port;
  }
  std::string error;
  EXPECT_EQ(socket_connect_loopback(port, error), nullptr);
  EXPECT_EQ(error, "Connection refused");
  EXPECT_EQ(socket_connect_loopback(0, error), nullptr);
  EXPECT_EQ(socket_connect_loopback(65536, error), nullptr);
}

TEST(StreamTransport, TheConnectedBackSocketCarriesTheRingsAndHangsUpAtTheEnd) {
  LoopbackListener listener;
  std::string error;
  auto line = socket_connect_loopback(listener.port, error);
  ASSERT_NE(line, nullptr) << error;
  const int bbs = listener.accept_one();
  PortBlock port;
  std::vector<unsigned char> memory(8192);
  port.rx_size = port.tx_size = 4096;
  port.buffer = memory.data();
  ASSERT_EQ(serial_open_on(port, std::move(line)), 0);
  EXPECT_EQ(port.modem_status & modem_status_carrier, modem_status_carrier);
  ASSERT_EQ(::write(bbs, "Y", 1), 1);
  const int64_t give_up = clock_source().monotonic_us() + 5'000'000;
  while (port.rx_free == port.rx_size && clock_source().monotonic_us() < give_up) {
    wait_until(give_up);
  }
  EXPECT_EQ(serial_getc(port), 'Y');
  ASSERT_GE(serial_write(port, "ok", 2), 0);
  serial_poll(port);
  shutdown(bbs, SHUT_WR);  // the BBS has nothing more to say, so the hang-up need not wait
  serial_close(port);
  EXPECT_EQ(read_from(bbs, 100), "ok");
  ::close(bbs);
}

}  // namespace
