#include "platform/syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
int real_rename(const char* from, const char* to) {
  return retry_eintr([&] { return ::rename(from, to); });
}
int real_mkdir(const char* path, mode_t mode) {
  return retry_eintr([&] { return ::mkdir(path, mode); });
}

int real_fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int real_lstat(const char* path, struct stat* info) { return ::lstat(path, info); }
int real_stat(const char* path, struct stat* info) { return ::stat(path, info); }
int real_access(const char* path, int mode) { return ::access(path, mode); }
ssize_t real_readlink(const char* path, char* target, std::size_t size) {
  return ::readlink(path, target, size);
}
DIR* real_opendir(const char* path) { return ::opendir(path); }
dirent* real_readdir(DIR* folder) { return ::readdir(folder); }
int real_closedir(DIR* folder) { return ::closedir(folder); }
int real_fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int real_flock(int fd, int operation) { return ::flock(fd, operation); }
int real_pipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }

int real_isatty(int fd) { return ::isatty(fd); }
int real_tcgetattr(int fd, termios* modes) { return ::tcgetattr(fd, modes); }
int real_tcsetattr(int fd, int when, const termios* modes) { return ::tcsetattr(fd, when, modes); }
int real_tcflush(int fd, int queue) { return ::tcflush(fd, queue); }
int real_ioctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}

int real_socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int real_bind(int fd, const sockaddr* address, socklen_t size) { return ::bind(fd, address, size); }
int real_listen(int fd, int backlog) { return ::listen(fd, backlog); }
int real_accept4(int fd, sockaddr* address, socklen_t* size, int flags) {
  return ::accept4(fd, address, size, flags);
}
int real_connect(int fd, const sockaddr* address, socklen_t size) {
  return ::connect(fd, address, size);
}
ssize_t real_send(int fd, const void* data, std::size_t length, int flags) {
  return ::send(fd, data, length, flags);
}
ssize_t real_recv(int fd, void* data, std::size_t length, int flags) {
  return ::recv(fd, data, length, flags);
}
int real_getsockopt(int fd, int level, int option, void* value, socklen_t* size) {
  return ::getsockopt(fd, level, option, value, size);
}
int real_setsockopt(int fd, int level, int option, const void* value, socklen_t size) {
  return ::setsockopt(fd, level, option, value, size);
}
int real_getpeername(int fd, sockaddr* address, socklen_t* size) {
  return ::getpeername(fd, address, size);
}
int real_shutdown(int fd, int how) { return ::shutdown(fd, how); }

int real_poll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }

constexpr SyscallTable real_table{
    .open = real_open,
    .close = real_close,
    .read = real_read,
    .write = real_write,
    .pread = real_pread,
    .pwrite = real_pwrite,
    .fdatasync = real_fdatasync,
    .ftruncate = real_ftruncate,
    .fcntl_lock = real_fcntl_lock,
    .fcntl_lock_wait = real_fcntl_lock_wait,
    .lseek = real_lseek,
    .unlink = real_unlink,
    .rename = real_rename,
    .mkdir = real_mkdir,
    .fstat = real_fstat,
    .lstat = real_lstat,
    .stat = real_stat,
    .access = real_access,
    .readlink = real_readlink,
    .opendir = real_opendir,
    .readdir = real_readdir,
    .closedir = real_closedir,
    .fcntl = real_fcntl,
    .flock = real_flock,
    .pipe2 = real_pipe2,
    .isatty = real_isatty,
    .tcgetattr = real_tcgetattr,
    .tcsetattr = real_tcsetattr,
    .tcflush = real_tcflush,
    .ioctl = real_ioctl,
    .socket = real_socket,
    .bind = real_bind,
    .listen = real_listen,
    .accept4 = real_accept4,
    .connect = real_connect,
    .send = real_send,
    .recv = real_recv,
    .getsockopt = real_getsockopt,
    .setsockopt = real_setsockopt,
    .getpeername = real_getpeername,
    .shutdown = real_shutdown,
    .poll = real_poll,
};

SyscallTable table = real_table;

}  // namespace

SyscallTable& syscalls() { return table; }

void syscalls_reset() { table = real_table; }
