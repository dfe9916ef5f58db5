#include "platform/stream_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "platform/descriptor_line.h"
#include "platform/syscalls.h"

namespace {

// How long a hang-up waits for the caller's side to close after the door's last bytes.
constexpr long linger_ms = 1000;

bool is_socket(int fd) {
  struct stat info {};
  return syscalls().fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// One descriptor as the door found it: its status flags, for a terminal its modes, for a TCP
// socket whether it sends small writes at once. The door makes it non-blocking (a terminal
// raw, a TCP socket without the small-write delay) and puts all back when it lets go, since
// the open file is shared with whoever handed it over.
class HeldDescriptor {
 public:
  HeldDescriptor(int fd, bool owned) : fd_(fd), owned_(owned), socket_(is_socket(fd)) {
    flags_ = syscalls().fcntl(fd_, F_GETFL, 0);
    if (flags_ >= 0) syscalls().fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    // An echo or a prompt is a small write; held back until the caller acknowledges the
    // previous one (whose acknowledgement the caller's side delays in turn), each page of a
    // reading would wait tens of milliseconds.
    int delay_off = 0;
    socklen_t size = sizeof delay_off;
    if (socket_ && syscalls().getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &delay_off, &size) == 0 &&
        delay_off == 0) {
      const int on = 1;
      small_writes_delayed_ =
          syscalls().setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
    }
    termios modes{};
    if (syscalls().isatty(fd_) && syscalls().tcgetattr(fd_, &modes) == 0) {
      modes_ = modes;
      cfmakeraw(&modes);
      modes.c_cc[VMIN] = 1;
      modes.c_cc[VTIME] = 0;
      syscalls().tcsetattr(fd_, TCSANOW, &modes);
    }
  }
  ~HeldDescriptor() {
    if (modes_) syscalls().tcsetattr(fd_, TCSADRAIN, &*modes_);
    if (small_writes_delayed_) {
      const int off = 0;
      syscalls().setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    }
    if (flags_ >= 0) syscalls().fcntl(fd_, F_SETFL, flags_);
    if (owned_) syscalls().close(fd_);
  }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

  int fd() const { return fd_; }
  bool socket() const { return socket_; }
  bool terminal() const { return modes_.has_value(); }

 private:
  int fd_;
  bool owned_;
  bool socket_;
  int flags_ = -1;
  std::optional<termios> modes_;
  bool small_writes_delayed_ = false;
};

// The descriptor of the caller's stream that is a terminal, -1 while there is none.
int live_terminal = -1;

class StreamTransport : public Transport {
 public:
  // `output` is null when one descriptor carries both ways.
  StreamTransport(std::unique_ptr<HeldDescriptor> input, std::unique_ptr<HeldDescriptor> output,
                  StreamEnd end)
      : input_(std::move(input)), output_(std::move(output)), end_(end) {
    if (input_->terminal()) live_terminal = input_->fd();
  }
  ~StreamTransport() override {
    if (live_terminal == input_->fd() && input_->terminal()) live_terminal = -1;
    if (end_ == StreamEnd::hang_up) hang_up();
  }

  ssize_t read_some(unsigned char* data, std::size_t max) override {
    if (max == 0 && !line_.gone()) return 0;
    // End of file, a reset, or the other side of a pseudo-terminal gone (EIO) ends the line.
    return line_.read(input_->fd(), data, max);
  }

  ssize_t write_some(const unsigned char* data, std::size_t length) override {
    if (length == 0 && !line_.gone()) return 0;
    const HeldDescriptor& out = writer();
    return out.socket() ? line_.send(out.fd(), data, length) : line_.write(out.fd(), data, length);
  }

  // The connection is open until a read or write finds it gone, or poll sees it hung up with
  // nothing left to read (or, on a separate output descriptor, its reader gone).
  bool carrier() override {
    return line_.carrier(input_->fd(), HangUpSign::nothing_left_to_read,
                         output_ ? output_->fd() : -1);
  }

  // A socket is shut down for every holder. What the caller still sends meanwhile is read and
  // dropped for a moment: a socket closed with unread input would be reset, and a reset can cost
  // the caller the last text it had not yet been given.
  void hang_up() override {
    if (line_.gone()) return;
    line_.end();
    if (!writer().socket()) return;
    const int fd = writer().fd();
    syscalls().shutdown(fd, SHUT_WR);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long spent_ms =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
      if (spent_ms >= linger_ms) break;
      pollfd readable{fd, POLLIN, 0};
      const int ready = syscalls().poll(&readable, 1, static_cast<int>(linger_ms - spent_ms));
      // A signal cuts the poll short, not the wait for the caller's side.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      unsigned char drop[4096];
      const ssize_t got = syscalls().read(fd, drop, sizeof drop);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    syscalls().shutdown(fd, SHUT_RDWR);
  }

  void discard_input() override {
    if (line_.gone()) return;
    if (input_->terminal()) {
      syscalls().tcflush(input_->fd(), TCIFLUSH);
      return;
    }
    // A stream has no flush of its own: what has arrived is read and dropped, and what comes
    // later still comes.
    unsigned char drop[4096];
    while (syscalls().read(input_->fd(), drop, sizeof drop) > 0) {
    }
  }

  void discard_output() override {
    if (!line_.gone() && writer().terminal()) syscalls().tcflush(writer().fd(), TCOFLUSH);
  }

  int fd() const override { return line_.polled(input_->fd()); }
  int output_fd() const override { return line_.polled(writer().fd()); }

 private:
  const HeldDescriptor& writer() const { return output_ ? *output_ : *input_; }

  std::unique_ptr<HeldDescriptor> input_;
  std::unique_ptr<HeldDescriptor> output_;
  StreamEnd end_;
  DescriptorLine line_;
};

// Two descriptors are one stream when they are the same open object (inetd and systemd hand a
// socket as both; a BBS hands one pseudo-terminal as both).
bool same_object(int a, int b) {
  struct stat first {};
  struct stat second {};
  return syscalls().fstat(a, &first) == 0 && syscalls().fstat(b, &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

DescriptorKind descriptor_kind(int fd) {
  if (fd < 0 || syscalls().fcntl(fd, F_GETFD, 0) < 0) return DescriptorKind::missing;
  if (is_socket(fd)) return DescriptorKind::socket;
  if (syscalls().isatty(fd)) return DescriptorKind::terminal;
  return DescriptorKind::other;
}

std::unique_ptr<Transport> stream_transport_on(int input_fd, int output_fd, StreamEnd end) {
  if (descriptor_kind(input_fd) == DescriptorKind::missing ||
      descriptor_kind(output_fd) == DescriptorKind::missing) {
    return nullptr;
  }
  auto input = std::make_unique<HeldDescriptor>(input_fd, false);
  std::unique_ptr<HeldDescriptor> output;
  if (!same_object(input_fd, output_fd)) {
    output = std::make_unique<HeldDescriptor>(output_fd, false);
  }
  return std::make_unique<StreamTransport>(std::move(input), std::move(output), end);
}

std::unique_ptr<Transport> stdio_transport(StreamEnd end) {
  return stream_transport_on(STDIN_FILENO, STDOUT_FILENO, end);
}

std::unique_ptr<Transport> socket_transport_on(int fd, StreamEnd end) {
  if (descriptor_kind(fd) != DescriptorKind::socket) return nullptr;
  int type = 0;
  socklen_t size = sizeof type;
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  if (syscalls().getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
      syscalls().getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return nullptr;
  }
  // A program the door starts must not keep the caller's connection open.
  syscalls().fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Descriptors 0 to 2 stay open whatever happens, so no file can be opened onto them later.
  const bool owned = fd > STDERR_FILENO;
  return std::make_unique<StreamTransport>(std::make_unique<HeldDescriptor>(fd, owned), nullptr,
                                           end);
}

bool standard_error_is_caller_line() {
  return descriptor_kind(STDERR_FILENO) != DescriptorKind::missing &&
         (same_object(STDERR_FILENO, STDIN_FILENO) || same_object(STDERR_FILENO, STDOUT_FILENO));
}

CallerWindow terminal_caller_window() {
  winsize size{};
  if (live_terminal < 0 || syscalls().ioctl(live_terminal, TIOCGWINSZ, &size) != 0) return {};
  return CallerWindow{.columns = size.ws_col, .rows = size.ws_row};
}

std::unique_ptr<Transport> socket_connect_loopback(int port, std::string& error) {
  if (port < 1 || port > 65535) {
    error = "not a port number";
    return nullptr;
  }
  const int fd = syscalls().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = syscalls().connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (result != 0 && errno == EINTR) {
    // The connection goes on being made; its outcome is the socket's error once it is writable.
    pollfd done{fd, POLLOUT, 0};
    while (syscalls().poll(&done, 1, -1) < 0 && errno == EINTR) {
    }
    int outcome = 0;
    socklen_t size = sizeof outcome;
    if (syscalls().getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &size) != 0) outcome = errno;
    result = outcome == 0 ? 0 : -1;
    errno = outcome;
  }
  if (result != 0) {
    error = std::strerror(errno);
    syscalls().close(fd);
    return nullptr;
  }
  return std::make_unique<StreamTransport>(std::make_unique<HeldDescriptor>(fd, true), nullptr,
                                           StreamEnd::hang_up);
}
