// What a caller's line on a descriptor (the serial tty, a byte stream) learns from its reads,
// writes and looks: whether the other side is gone. The end shows in many forms: the end of the
// file, EIO from a terminal whose other side closed, EPIPE or ECONNRESET from a socket, a hang-up
// that poll reports. Once one is seen the line stays gone and is not polled any more, since it
// would be ready for ever.
#pragma once

#include <sys/types.h>

#include <cstddef>

// How a descriptor shows in poll that its other side has gone.
enum class HangUpSign {
  // Hung up, in error or not open, whatever is left to read: a terminal whose other side has
  // gone stays readable for ever.
  any,
  // Hung up or in error with nothing left to read (a stream's last bytes are read before its
  // end), or not open.
  nothing_left_to_read,
};

// The poll events `revents` of a descriptor show its other side gone.
bool shows_gone(short revents, HangUpSign sign);

class DescriptorLine {
 public:
  bool gone() const { return gone_; }
  // The door ends the line itself.
  void end() { gone_ = true; }
  // `fd` while the line lasts, -1 once it is gone.
  int polled(int fd) const { return gone_ ? -1 : fd; }

  // Reads what `fd` has: the count, 0 when nothing waits, -1 once the other side is gone.
  ssize_t read(int fd, unsigned char* data, std::size_t max);
  // Writes to `fd` what it takes now: the count, 0 when it is full, -1 once the other side is
  // gone.
  ssize_t write(int fd, const unsigned char* data, std::size_t length);
  // The same on a socket, where a peer that has gone is a broken pipe, never a signal that ends
  // the program.
  ssize_t send(int fd, const unsigned char* data, std::size_t length);

  // The other side is there. Once it is gone, a read answers with the end (after what was sent
  // before it): carrier holds while reads go on, and `input` is looked at with poll only when
  // none was made since the last look (a full receive ring reads nothing). `output`, a separate
  // descriptor the line writes to (-1 for none), is looked at every time: its reader may go
  // while reads go on.
  bool carrier(int input, HangUpSign sign, int output = -1);

 private:
  ssize_t after_read(ssize_t got);
  ssize_t after_write(ssize_t put);

  bool gone_ = false;
  // A read that did not find the end of the line was made since carrier was last asked.
  bool read_since_look_ = false;
};
