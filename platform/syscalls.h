// Every OS call the file and serial code makes goes through this table, so a test can make the
// Nth write fail, come up short or report a full disk (see testing/fault_injection.h). Each
// entry retries on EINTR itself where that makes sense.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct SyscallTable {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* data, std::size_t length);
  ssize_t (*write)(int fd, const void* data, std::size_t length);
  ssize_t (*pread)(int fd, void* data, std::size_t length, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, std::size_t length, off_t offset);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*fcntl_lock)(int fd, int command, void* flock);
  // A waiting lock (F_OFD_SETLKW): not retried on EINTR, which is how its wait is bounded.
  int (*fcntl_lock_wait)(int fd, int command, void* flock);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*unlink)(const char* path);
};

// The table in force; tests replace entries and put the real table back with reset.
SyscallTable& syscalls();
void syscalls_reset();
