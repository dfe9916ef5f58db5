/*
 * Checks what caller_line_address reports for a caller, using real sockets. A helper makes a
 * loopback connection within one thread and keeps the accepted end as a Transport, whose peer
 * address the first test then asks for. The second test uses a Unix socket pair, which has no
 * internet address, so an answer there can come only from the SSH_CONNECTION variable. That
 * variable belongs to the whole process, so the test sets and clears it itself.
 */
#include "door/caller_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/stream_transport.h"

namespace {

// A connection from `client` (an address of `family`) to a listener on `listen_on`; the door's
// end, as a transport. Nothing when the system has no such address.
std::unique_ptr<Transport> accepted_from(int family, const char* listen_on, const char* client) {
  const int listener = ::socket(family, SOCK_STREAM, 0);
  if (listener < 0) return nullptr;
  // Zeroing the address leaves the port at 0, which makes bind pick a free one; runs side by side
  // do not collide.
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, listen_on, &v4->sin_addr);
    size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, listen_on, &v6->sin6_addr);
    size = sizeof *v6;
  }
  std::unique_ptr<Transport> door;
  // getsockname writes the chosen port back into address, and the caller needs it to connect.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    // The client's family is told by a colon in its text, apart from the listener's family, so an
    // IPv4 caller can reach a listener on "::".
    const bool v4_client = std::string(client).find(':') == std::string::npos;
    const int caller = ::socket(v4_client ? AF_INET : AF_INET6, SOCK_STREAM, 0);
    sockaddr_storage target{};
    socklen_t target_size = 0;
    // The port stays in network byte order from one structure to the other, so it needs no
    // conversion.
    const in_port_t port = family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port;
    if (v4_client) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
      v4->sin_family = AF_INET;
      v4->sin_port = port;
      inet_pton(AF_INET, client, &v4->sin_addr);
      target_size = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = port;
      inet_pton(AF_INET6, client, &v6->sin6_addr);
      target_size = sizeof *v6;
    }
    // connect completes against the listen queue before accept is called, which is why one thread
    // can play both ends.
    if (caller >= 0 && ::connect(caller, reinterpret_cast<sockaddr*>(&target), target_size) == 0) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) door = socket_transport_on(fd, StreamEnd::hand_back);
    }
    if (caller >= 0) ::close(caller);
  }
  ::close(listener);
  return door;
}

TEST(CallerLineAddress, AnInternetSocketGivesTheAddressAtItsOtherEnd) {
  const std::unique_ptr<Transport> v4 = accepted_from(AF_INET, "127.0.0.1", "127.0.0.1");
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(caller_line_address(CallerLineMode::telnet, v4.get()), "127.0.0.1");

  // A listener for both families sees an IPv4 caller as a mapped address: shown as IPv4.
  const std::unique_ptr<Transport> mapped = accepted_from(AF_INET6, "::", "127.0.0.1");
  const std::unique_ptr<Transport> v6 = accepted_from(AF_INET6, "::1", "::1");
  // The mapped case needs a listener that takes both families and the other needs "::1"; a system
  // without either skips the rest, after the IPv4 check has run.
  if (mapped == nullptr || v6 == nullptr) GTEST_SKIP() << "no IPv6 here";
  EXPECT_EQ(caller_line_address(CallerLineMode::com_port, mapped.get()), "127.0.0.1");
  EXPECT_EQ(caller_line_address(CallerLineMode::telnet, v6.get()), "::1");
}

TEST(CallerLineAddress, OnlyAnSshCallerIsTakenFromSshd) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::unique_ptr<Transport> local = socket_transport_on(pair[0], StreamEnd::hand_back);
  ASSERT_NE(local, nullptr);
  ::unsetenv("SSH_CONNECTION");
  EXPECT_EQ(caller_line_address(CallerLineMode::ssh, local.get()), "");
  ::setenv("SSH_CONNECTION", "203.0.113.9 52200 192.0.2.1 22", 1);
  EXPECT_EQ(caller_line_address(CallerLineMode::ssh, local.get()), "203.0.113.9");
  // The first of the variable's four fields is the answer, and no transport is needed for it.
  EXPECT_EQ(caller_line_address(CallerLineMode::ssh, nullptr), "203.0.113.9");
  // With the variable still set, the other modes must not pick it up.
  EXPECT_EQ(caller_line_address(CallerLineMode::telnet, local.get()), "");
  EXPECT_EQ(caller_line_address(CallerLineMode::com_port, nullptr), "");
  ::unsetenv("SSH_CONNECTION");
  ::close(pair[1]);
}

}  // namespace
