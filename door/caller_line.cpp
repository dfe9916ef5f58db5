#include "door/caller_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/session.h"
#include "door/text_util.h"
#include "platform/stream_transport.h"
#include "platform/syscalls.h"
#include "platform/sysop_messages.h"
#include "platform/telnet.h"
#include "platform/tty_device.h"

namespace {

// A refusal's line is written in a few tries; a line that has taken none of it after about two
// seconds of waiting for room is not waited for any longer.
constexpr int refusal_tries = 20;
constexpr int refusal_try_ms = 100;

void write_within(Transport& line, std::string_view text) {
  for (int tries = 0; !text.empty() && tries < refusal_tries;) {
    const ssize_t put =
        line.write_some(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (put < 0) return;
    if (put > 0) {
      text.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    pollfd room{line.output_fd(), POLLOUT, 0};
    if (room.fd < 0 || (syscalls().poll(&room, 1, refusal_try_ms) < 0 && errno != EINTR)) return;
    ++tries;
  }
}

[[noreturn]] void fail(const std::string& text) {
  session.door.local = 1;  // no port for door_shutdown to close
  sysop_fail(text, 2);
}

// A caller on standard I/O whose standard error is the same connection would read the door's
// messages for the sysop: they go to the system log.
std::unique_ptr<Transport> on_standard_io(std::unique_ptr<Transport> transport) {
  if (!transport) fail("\nStandard input or output is not open!\n");
  if (standard_error_is_caller_line()) sysop_messages_to_system_log(true);
  return transport;
}

std::unique_ptr<Transport> connected_back(const std::string& port_text) {
  const int32_t port = connect_port_number(port_text);
  if (port == 0) fail("\nNot a port number for /connect: \"" + port_text + "\"\n");
  std::string error;
  std::unique_ptr<Transport> line = socket_connect_loopback(port, error);
  if (!line) fail("\nCan not connect to 127.0.0.1 port " + port_text + ": " + error + "\n");
  return line;
}

std::unique_ptr<Transport> door32_handle(const Door32File& file) {
  if (file.comm == Door32Comm::local) return nullptr;
  const std::string handle = "DOOR32.SYS handle " + std::to_string(file.handle);
  const DescriptorKind kind = descriptor_kind(file.handle);
  if (kind == DescriptorKind::missing) fail("\n" + handle + " is not an open descriptor!\n");
  if (file.comm == Door32Comm::serial) {
    std::unique_ptr<Transport> line = tty_device_on(file.handle);
    if (!line) fail("\n" + handle + " is not a serial line!\n");
    return line;
  }
  if (kind != DescriptorKind::socket) fail("\n" + handle + " is not a socket!\n");
  std::unique_ptr<Transport> socket = socket_transport_on(file.handle, StreamEnd::hand_back);
  if (!socket) fail("\n" + handle + " is not a connected socket!\n");
  return std::make_unique<TelnetLayer>(std::move(socket));
}

}  // namespace

std::optional<CallerLineMode> caller_line_mode(const CommandLine& line) {
  const int modes = int{line.wait_for_callers} + int{line.stdio} + int{line.connect} +
                    int{line.telnet} + int{line.ssh};
  if (modes > 1) return std::nullopt;
  if (line.stdio) return CallerLineMode::stdio;
  if (line.connect) return CallerLineMode::connect;
  if (line.telnet) return CallerLineMode::telnet;
  if (line.ssh) return CallerLineMode::ssh;
  return CallerLineMode::com_port;
}

std::string caller_line_name(CallerLineMode mode, const Door32File* door32) {
  switch (mode) {
    case CallerLineMode::stdio:
      return "(stdio)";
    case CallerLineMode::connect:
      return "(socket)";
    case CallerLineMode::telnet:
      return "(telnet)";
    case CallerLineMode::ssh:
      return "(ssh)";
    case CallerLineMode::com_port:
      break;
  }
  if (door32 == nullptr) return "";
  switch (door32->comm) {
    case Door32Comm::serial:
      return "(serial)";
    case Door32Comm::telnet:
      return "(telnet)";
    case Door32Comm::local:
      break;
  }
  return "";
}

std::unique_ptr<Transport> caller_line_open(CallerLineMode mode, const std::string& connect_port,
                                            const Door32File* door32) {
  switch (mode) {
    case CallerLineMode::stdio:
      // The BBS speaks telnet, if anyone does; the door hands the line back as it came.
      return on_standard_io(stdio_transport(StreamEnd::hand_back));
    case CallerLineMode::connect:
      return connected_back(connect_port);
    case CallerLineMode::telnet: {
      // The door is the caller's only host: at the end it hangs up.
      std::unique_ptr<Transport> line = stdio_transport(StreamEnd::hang_up);
      if (line) line = std::make_unique<TelnetLayer>(std::move(line));
      return on_standard_io(std::move(line));
    }
    case CallerLineMode::ssh:
      // sshd's session, with the caller's pseudo-terminal when the caller asked for one: the
      // door is the caller's only host. Standard error is the session's too (its own channel
      // without a terminal), so the sysop is told through the system log.
      sysop_messages_to_system_log(true);
      return on_standard_io(stdio_transport(StreamEnd::hang_up));
    case CallerLineMode::com_port:
      break;
  }
  return door32 != nullptr ? door32_handle(*door32) : nullptr;
}

std::string caller_line_address(CallerLineMode mode, const Transport* line) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  char text[INET6_ADDRSTRLEN] = {};
  if (line != nullptr && line->fd() >= 0 &&
      syscalls().getpeername(line->fd(), reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
    if (peer.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
      if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) return text;
    } else if (peer.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
      if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        in_addr v4{};
        std::memcpy(&v4, &v6->sin6_addr.s6_addr[12], sizeof v4);
        if (inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) return text;
      } else if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
        return text;
      }
    }
  }
  if (mode != CallerLineMode::ssh) return "";
  const char* connection = std::getenv("SSH_CONNECTION");
  if (connection == nullptr) return "";
  const std::string_view words(connection);
  return std::string(words.substr(0, words.find(' ')));
}

int32_t connect_port_number(const std::string& text) {
  const int32_t port = parse_number(text);
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  return digits && port >= 1 && port <= 65535 ? port : 0;
}

void caller_line_refuse(CallerLineMode mode, const std::string& connect_port,
                        std::string_view why) {
  std::unique_ptr<Transport> line;
  if (mode == CallerLineMode::stdio || mode == CallerLineMode::ssh) {
    line = stdio_transport(StreamEnd::hand_back);
  } else if (mode == CallerLineMode::connect && connect_port_number(connect_port) != 0) {
    std::string error;
    line = socket_connect_loopback(connect_port_number(connect_port), error);
  }
  if (!line) return;
  // Nothing read from a file may drive the caller's terminal, and the line is raw: CR LF.
  std::string text = "\r\nThis door can not start:";
  for (const std::string& part : sysop_lines(why)) text += " " + printable(part);
  text += "\r\n";
  write_within(*line, text);
}
