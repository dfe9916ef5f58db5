// Small helpers for tests that stand on the other end of a descriptor the door uses: a connected
// pair of sockets, a listener on the loopback, and reading what a descriptor delivers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// What `fd` delivers within a generous limit, until `count` bytes came or it ended.
inline std::string read_from(int fd, std::size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) break;
    char piece[4096];
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) break;
    got.append(piece, static_cast<std::size_t>(n));
  }
  return got;
}

// Two connected stream sockets: the door's end and the caller's. A test that hands an end over
// sets it to -1, so it is not closed twice.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  int& door() { return fds[0]; }
  int& caller() { return fds[1]; }
  int fds[2] = {-1, -1};
};

// A TCP listener on the loopback at a port of the system's choosing, as a BBS opens one for
// /connect:PORT. `accept_one` takes the next connection; with `non_blocking` it fails at once
// when nobody has connected.
struct LoopbackListener {
  explicit LoopbackListener(bool non_blocking = false)
      : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    socklen_t size = sizeof address;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
  }
  ~LoopbackListener() { close_now(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int accept_one() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
  std::string port_text() const { return std::to_string(port); }
  // Nobody listens at the port any more.
  void close_now() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  int port = 0;
};
