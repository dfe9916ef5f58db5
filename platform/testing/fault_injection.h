// Fault injection over the syscall table: make the Nth matching call fail with an errno, write
// only part of its bytes, or stop the process there as a kill would. Undone when the object is
// destroyed. A call that fails returns what the OS returns on failure (-1, nullptr, 0 for
// isatty) with the errno given.
#pragma once

#include <cstddef>

enum class FaultCall {
  write,
  pwrite,
  fdatasync,
  ftruncate,
  open,
  fcntl_lock,
  read,
  pread,
  lseek,
  unlink,
  rename,
  mkdir,
  fstat,
  lstat,
  stat,
  access,
  readlink,
  opendir,
  readdir,
  fcntl,
  flock,
  pipe2,
  isatty,
  tcgetattr,
  tcsetattr,
  tcflush,
  ioctl,
  socket,
  bind,
  listen,
  accept4,
  connect,
  send,
  recv,
  getsockopt,
  setsockopt,
  getpeername,
  shutdown,
  poll,
};

// Thrown by a call that stop_at chose: it unwinds to the test, which finds the files as a node
// killed at that moment leaves them once its descriptors are closed.
struct ProcessStopped {};

class FaultInjection {
 public:
  FaultInjection();
  ~FaultInjection();
  // The `nth` call (1 = the next one) of `call` from now on fails with `error` (ENOSPC, EIO...);
  // with `every_after` set, every later call fails too.
  void fail(FaultCall call, int nth, int error, bool every_after = false);
  // The `nth` write or pwrite writes only `bytes` bytes.
  void short_write(FaultCall call, int nth, std::size_t bytes);
  // The `nth` call of `call` stops the process with ProcessStopped instead of being made; a
  // write or pwrite first writes `bytes` of its bytes, as a kill in the middle of it does.
  void stop_at(FaultCall call, int nth, std::size_t bytes = 0);
  // Calls of `call` seen since installation.
  int count(FaultCall call) const;
};
