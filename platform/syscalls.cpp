#include "platform/syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Retries `call` while it is interrupted by a signal before doing anything.
template <typename Call>
auto retry_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

int real_open(const char* path, int flags, mode_t mode) {
  return retry_eintr([&] { return ::open(path, flags, mode); });
}
// close is never retried: on Linux the descriptor is gone even when it reports EINTR.
int real_close(int fd) { return ::close(fd); }
ssize_t real_read(int fd, void* data, std::size_t length) {
  return retry_eintr([&] { return ::read(fd, data, length); });
}
ssize_t real_write(int fd, const void* data, std::size_t length) {
  return retry_eintr([&] { return ::write(fd, data, length); });
}
ssize_t real_pread(int fd, void* data, std::size_t length, off_t offset) {
  return retry_eintr([&] { return ::pread(fd, data, length, offset); });
}
ssize_t real_pwrite(int fd, const void* data, std::size_t length, off_t offset) {
  return retry_eintr([&] { return ::pwrite(fd, data, length, offset); });
}
int real_fdatasync(int fd) {
  return retry_eintr([&] { return ::fdatasync(fd); });
}
int real_ftruncate(int fd, off_t length) {
  return retry_eintr([&] { return ::ftruncate(fd, length); });
}
int real_fcntl_lock(int fd, int command, void* lock) {
  return retry_eintr([&] { return ::fcntl(fd, command, static_cast<struct flock*>(lock)); });
}
int real_fcntl_lock_wait(int fd, int command, void* lock) {
  return ::fcntl(fd, command, static_cast<struct flock*>(lock));
}
off_t real_lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int real_unlink(const char* path) {
  return retry_eintr([&] { return ::unlink(path); });
}

constexpr SyscallTable real_table{
    real_open,      real_close,     real_read,       real_write,           real_pread, real_pwrite,
    real_fdatasync, real_ftruncate, real_fcntl_lock, real_fcntl_lock_wait, real_lseek, real_unlink};

SyscallTable table = real_table;

}  // namespace

SyscallTable& syscalls() { return table; }

void syscalls_reset() { table = real_table; }
