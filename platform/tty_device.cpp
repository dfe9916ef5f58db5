#include "platform/tty_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/descriptor_line.h"
#include "platform/syscalls.h"

namespace {

struct Speed {
  long rate;
  speed_t code;
};

constexpr Speed speeds[] = {{300, B300},       {600, B600},       {1200, B1200},
                            {2400, B2400},     {4800, B4800},     {9600, B9600},
                            {19200, B19200},   {38400, B38400},   {57600, B57600},
                            {115200, B115200}, {230400, B230400}, {460800, B460800}};

// A rate the line does not know exactly (a modem's 14400 or 28800) runs at the next standard
// speed above it, the fastest when none is.
speed_t speed_code(long rate) {
  for (const Speed& speed : speeds) {
    if (speed.rate >= rate) return speed.code;
  }
  return speeds[std::size(speeds) - 1].code;
}

struct Framing {
  speed_t speed;
  tcflag_t flags;  // parity, data and stop bits for c_cflag
};

// "N81": parity N, E or O, data bits 7 or 8, stop bits 1 or 2, as c_cflag bits.
bool parse_framing(std::string_view text, tcflag_t& flags) {
  if (text.size() != 3) return false;
  flags = 0;
  switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'N':
      break;
    case 'E':
      flags |= PARENB;
      break;
    case 'O':
      flags |= PARENB | PARODD;
      break;
    default:
      return false;
  }
  switch (text[1]) {
    case '7':
      flags |= CS7;
      break;
    case '8':
      flags |= CS8;
      break;
    default:
      return false;
  }
  switch (text[2]) {
    case '1':
      break;
    case '2':
      flags |= CSTOPB;
      break;
    default:
      return false;
  }
  return true;
}

// "2400N81": the speed, then the framing.
bool parse_params(const std::string& text, Framing& framing) {
  std::size_t at = 0;
  long rate = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    rate = rate * 10 + (text[at] - '0');
    if (rate > 10'000'000) return false;
    ++at;
  }
  tcflag_t flags = 0;
  if (at == 0 || rate == 0 || !parse_framing(std::string_view(text).substr(at), flags)) {
    return false;
  }
  framing = Framing{speed_code(rate), flags};
  return true;
}

// What an inherited line was like before the door set it up, put back when the door lets go of
// it, so the BBS gets its line as it handed it over.
struct SavedLine {
  termios modes{};
  int status_flags = 0;
};

class TtyDevice : public Transport {
 public:
  explicit TtyDevice(int fd, std::unique_ptr<SavedLine> saved = nullptr)
      : fd_(fd), saved_(std::move(saved)) {
    int lines = 0;
    // A pseudo-terminal has no modem lines: carrier there means the other side is still open.
    has_modem_lines_ = syscalls().ioctl(fd_, TIOCMGET, &lines) == 0;
  }
  ~TtyDevice() override {
    if (saved_) {
      syscalls().tcsetattr(fd_, TCSADRAIN, &saved_->modes);
      syscalls().fcntl(fd_, F_SETFL, saved_->status_flags);
    }
    syscalls().close(fd_);
  }

  bool set_params(const std::string& params) override {
    Framing framing{};
    if (!parse_params(params, framing)) return false;
    termios modes{};
    if (syscalls().tcgetattr(fd_, &modes) != 0) return false;
    cfmakeraw(&modes);
    modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL);
    // CLOCAL: the line works without carrier (the modem dialogue) and a drop is noticed through
    // the modem status, not by a hang-up of the descriptor.
    modes.c_cflag |= framing.flags | CREAD | CLOCAL;
    if (cts_handshake_) modes.c_cflag |= CRTSCTS;
    // One byte minimum: a non-blocking read then says EAGAIN when nothing waits and 0 only at a
    // hang-up.
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    cfsetispeed(&modes, framing.speed);
    cfsetospeed(&modes, framing.speed);
    return syscalls().tcsetattr(fd_, TCSANOW, &modes) == 0;
  }

  ssize_t read_some(unsigned char* data, std::size_t max) override {
    return line_.read(fd_, data, max);
  }

  ssize_t write_some(const unsigned char* data, std::size_t length) override {
    return line_.write(fd_, data, length);
  }

  // Carrier detect; on a line without modem lines, the other side being open.
  bool carrier() override {
    if (!has_modem_lines_) return line_.carrier(fd_, HangUpSign::any);
    if (line_.gone()) return false;
    int lines = 0;
    return syscalls().ioctl(fd_, TIOCMGET, &lines) == 0 && (lines & TIOCM_CD) != 0;
  }

  // A modem hangs up when DTR drops.
  void hang_up() override { set_dtr(false); }

  void set_dtr(bool raise) override {
    if (!has_modem_lines_) return;
    int line = TIOCM_DTR;
    syscalls().ioctl(fd_, raise ? TIOCMBIS : TIOCMBIC, &line);
  }

  void set_cts_handshake(bool on) override {
    cts_handshake_ = on;
    termios modes{};
    if (syscalls().tcgetattr(fd_, &modes) != 0) return;
    if (on) {
      modes.c_cflag |= CRTSCTS;
    } else {
      modes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    // A device without handshake lines refuses or ignores it; either way the line goes on.
    syscalls().tcsetattr(fd_, TCSANOW, &modes);
  }

  void discard_input() override { syscalls().tcflush(fd_, TCIFLUSH); }
  void discard_output() override { syscalls().tcflush(fd_, TCOFLUSH); }
  int fd() const override { return line_.polled(fd_); }

 private:
  int fd_;
  std::unique_ptr<SavedLine> saved_;
  bool has_modem_lines_ = false;
  bool cts_handshake_ = false;
  DescriptorLine line_;
};

}  // namespace

std::unique_ptr<Transport> open_tty_device(int com_number) {
  if (com_number < 1) return nullptr;
  const std::string path = com_device_path(com_number);
  const int fd = syscalls().open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (!syscalls().isatty(fd)) {
    syscalls().close(fd);
    return nullptr;
  }
  return std::make_unique<TtyDevice>(fd);
}

std::unique_ptr<Transport> tty_device_on(int fd) {
  auto saved = std::make_unique<SavedLine>();
  if (fd < 0 || !syscalls().isatty(fd) || syscalls().tcgetattr(fd, &saved->modes) != 0) {
    return nullptr;
  }
  saved->status_flags = syscalls().fcntl(fd, F_GETFL, 0);
  if (saved->status_flags < 0 ||
      syscalls().fcntl(fd, F_SETFL, saved->status_flags | O_NONBLOCK) != 0) {
    return nullptr;
  }
  syscalls().fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Raw at the speed the BBS left the line at.
  termios modes = saved->modes;
  cfmakeraw(&modes);
  modes.c_cflag |= CREAD | CLOCAL;
  modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  syscalls().tcsetattr(fd, TCSANOW, &modes);
  return std::make_unique<TtyDevice>(fd, std::move(saved));
}

std::string com_device_path(int com_number) {
  const std::string link = "COM" + std::to_string(com_number);
  struct stat info {};
  if (syscalls().lstat(link.c_str(), &info) == 0) return link;
  return "/dev/ttyS" + std::to_string(com_number - 1);
}

bool is_line_framing(std::string_view text) {
  tcflag_t flags = 0;
  return parse_framing(text, flags);
}

ComDeviceCheck com_device_check(int com_number) {
  ComDeviceCheck check;
  const std::string path = com_device_path(com_number);
  check.path = path;
  if (path.front() != '/') {
    check.path = "./" + path;
    char target[PATH_MAX];
    const ssize_t length = syscalls().readlink(path.c_str(), target, sizeof target - 1);
    if (length > 0) check.target.assign(target, static_cast<std::size_t>(length));
  }
  const int fd = syscalls().open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    check.error = errno;
    return check;
  }
  if (!syscalls().isatty(fd)) check.error = ENOTTY;
  syscalls().close(fd);
  return check;
}

std::string com_device_where(int com_number, const ComDeviceCheck& check) {
  return "COM" + std::to_string(com_number) + " is " +
         (check.target.empty() ? check.path : check.path + " -> " + check.target);
}

std::string com_device_problem(const ComDeviceCheck& check) {
  if (check.error == 0) return "";
  if (check.error == ENOTTY) return "not a serial line (not a terminal device)";
  return std::strerror(check.error);
}
