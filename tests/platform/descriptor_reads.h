// Small helpers for tests that stand on the other end of a descriptor the door uses: a connected
// pair of sockets, and reading what a descriptor delivers.
#pragma once

#include <gtest/gtest.h>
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
