#include "platform/descriptor_line.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/syscalls.h"

namespace {

// Nothing can be moved now, and the line is still there: a full or empty descriptor, or a call
// a signal interrupted.
bool nothing_now(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

bool shows_gone(short revents, HangUpSign sign) {
  if ((revents & POLLNVAL) != 0) return true;
  if ((revents & (POLLHUP | POLLERR)) == 0) return false;
  return sign == HangUpSign::any || (revents & POLLIN) == 0;
}

ssize_t DescriptorLine::after_read(ssize_t got) {
  if (got > 0 || (got < 0 && nothing_now(errno))) {
    read_since_look_ = true;
    return got > 0 ? got : 0;
  }
  gone_ = true;
  return -1;
}

ssize_t DescriptorLine::after_write(ssize_t put) {
  if (put >= 0) return put;
  if (nothing_now(errno)) return 0;
  gone_ = true;
  return -1;
}

ssize_t DescriptorLine::read(int fd, unsigned char* data, std::size_t max) {
  if (gone_) return -1;
  return after_read(syscalls().read(fd, data, max));
}

ssize_t DescriptorLine::write(int fd, const unsigned char* data, std::size_t length) {
  if (gone_) return -1;
  return after_write(syscalls().write(fd, data, length));
}

ssize_t DescriptorLine::send(int fd, const unsigned char* data, std::size_t length) {
  if (gone_) return -1;
  ssize_t put = 0;
  do {
    put = syscalls().send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (put < 0 && errno == EINTR);
  return after_write(put);
}

bool DescriptorLine::carrier(int input, HangUpSign sign, int output) {
  if (gone_) return false;
  if (std::exchange(read_since_look_, false) && output < 0) return true;
  pollfd probe[2] = {{input, POLLIN, 0}, {output, 0, 0}};
  if (syscalls().poll(probe, output < 0 ? 1 : 2, 0) > 0 &&
      (shows_gone(probe[0].revents, sign) || shows_gone(probe[1].revents, HangUpSign::any))) {
    gone_ = true;
  }
  return !gone_;
}
