// Fault injection over the syscall table: make the Nth matching call fail with an errno, or
// write only part of its bytes. Undone when the object is destroyed.
#pragma once

#include <cstddef>

enum class FaultCall { write, pwrite, fdatasync, ftruncate, open, fcntl_lock };

class FaultInjection {
 public:
  FaultInjection();
  ~FaultInjection();
  // The `nth` call (1 = the next one) of `call` from now on fails with `error` (ENOSPC, EIO...);
  // with `every_after` set, every later call fails too.
  void fail(FaultCall call, int nth, int error, bool every_after = false);
  // The `nth` write or pwrite writes only `bytes` bytes.
  void short_write(FaultCall call, int nth, std::size_t bytes);
  // Calls of `call` seen since installation.
  int count(FaultCall call) const;
};
