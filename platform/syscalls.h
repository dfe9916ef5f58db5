// Every OS call the door makes on a file, a folder, a terminal, a socket or a wait goes through
// this table, so a test can make the Nth call fail, a write come up short or report a full disk
// (see testing/fault_injection.h). The file calls retry on EINTR themselves; the calls whose
// callers handle an interruption in their own way (poll and its timeout, connect, the socket
// calls, a terminal's drain) are made once. Outside it: the clock, which has a seam of its own
// (clock.h), the signal handlers and their timer, and calls that cannot fail (getpid, umask).
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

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
  // Puts `from` in the place of `to` in one step; a symbolic link at `to` is replaced, not
  // followed.
  int (*rename)(const char* from, const char* to);
  int (*mkdir)(const char* path, mode_t mode);

  // Files and folders by name and by descriptor.
  int (*fstat)(int fd, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*access)(const char* path, int mode);
  ssize_t (*readlink)(const char* path, char* target, std::size_t size);
  DIR* (*opendir)(const char* path);
  // nullptr at the end of the folder, and with errno set when the listing fails.
  dirent* (*readdir)(DIR* folder);
  int (*closedir)(DIR* folder);
  // The fcntl commands that take a number (F_GETFL, F_SETFL, F_GETFD, F_SETFD, F_DUPFD_CLOEXEC).
  int (*fcntl)(int fd, int command, int argument);
  // A whole-file lock (the folder's, while a node takes its socket's name).
  int (*flock)(int fd, int operation);
  int (*pipe2)(int fds[2], int flags);

  // Terminals.
  int (*isatty)(int fd);
  int (*tcgetattr)(int fd, termios* modes);
  int (*tcsetattr)(int fd, int when, const termios* modes);
  int (*tcflush)(int fd, int queue);
  // The ioctl requests that take a pointer (modem lines, the window size).
  int (*ioctl)(int fd, unsigned long request, void* argument);

  // Sockets.
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const sockaddr* address, socklen_t size);
  int (*listen)(int fd, int backlog);
  int (*accept4)(int fd, sockaddr* address, socklen_t* size, int flags);
  int (*connect)(int fd, const sockaddr* address, socklen_t size);
  ssize_t (*send)(int fd, const void* data, std::size_t length, int flags);
  ssize_t (*recv)(int fd, void* data, std::size_t length, int flags);
  int (*getsockopt)(int fd, int level, int option, void* value, socklen_t* size);
  int (*setsockopt)(int fd, int level, int option, const void* value, socklen_t size);
  int (*getpeername)(int fd, sockaddr* address, socklen_t* size);
  int (*shutdown)(int fd, int how);

  // The wait on descriptors.
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
};

// The table in force; tests replace entries and put the real table back with reset.
SyscallTable& syscalls();
void syscalls_reset();
