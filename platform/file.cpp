#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/syscalls.h"

namespace {

// read_line reads ahead this much at the start of a file, and as much again as it has read from
// there on, up to the longest read: a short file takes one small read, a long text large ones.
constexpr std::size_t first_read_ahead = 4096;
constexpr std::size_t longest_read_ahead = 64 * 1024;

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::read:
      return O_RDONLY;
    case OpenMode::read_write:
      return O_RDWR;
    case OpenMode::append:
      // No O_APPEND: Linux would then send every positioned write to the end as well.
      return O_RDWR | O_CREAT;
    case OpenMode::create:
      return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::create_new:
      return O_RDWR | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

bool lock_range(int fd, short type, int64_t offset, int64_t length, bool wait = false) {
  if (fd < 0 || offset < 0 || length < 0) return false;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  if (wait) return syscalls().fcntl_lock_wait(fd, F_OFD_SETLKW, &lock) == 0;
  return syscalls().fcntl_lock(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
    pending_start_ = std::exchange(other.pending_start_, 0);
    read_position_ = std::exchange(other.read_position_, 0);
    at_end_ = std::exchange(other.at_end_, false);
    other.pending_.clear();
  }
  return *this;
}

bool File::open(const std::string& path, OpenMode mode, mode_t permissions) {
  close();
  fd_ = syscalls().open(path.c_str(), open_flags(mode) | O_CLOEXEC, permissions);
  return fd_ >= 0;
}

bool File::open_regular(const std::string& path, OpenMode mode, mode_t permissions) {
  close();
  // Not blocking keeps a pipe of that name from holding the open until a writer comes; it
  // changes nothing for a regular file.
  fd_ = syscalls().open(path.c_str(), open_flags(mode) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        permissions);
  if (fd_ < 0) return false;
  struct stat info {};
  const bool looked = syscalls().fstat(fd_, &info) == 0;
  if (looked && S_ISREG(info.st_mode)) return true;
  // A file that could not be looked at keeps the system's reason for it.
  const int error = looked ? EINVAL : errno;
  close();
  errno = error;
  return false;
}

bool File::still_at(const std::string& path) const {
  struct stat open_file {};
  struct stat named {};
  if (fd_ < 0 || syscalls().fstat(fd_, &open_file) != 0 ||
      syscalls().lstat(path.c_str(), &named) != 0) {
    return false;
  }
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void File::close() {
  if (fd_ >= 0) syscalls().close(fd_);
  fd_ = -1;
  rewind();
}

bool File::read_line(std::string& line, std::size_t max_chars) {
  line.clear();
  if (fd_ < 0 || max_chars == 0) return false;
  while (line.size() < max_chars) {
    if (pending_start_ >= pending_.size()) {
      if (at_end_) break;
      const std::size_t ahead = std::clamp(static_cast<std::size_t>(read_position_),
                                           first_read_ahead, longest_read_ahead);
      pending_.resize(ahead);
      const ssize_t got =
          syscalls().pread(fd_, pending_.data(), ahead, static_cast<off_t>(read_position_));
      pending_start_ = 0;
      if (got <= 0) {
        pending_.clear();
        at_end_ = true;
        break;
      }
      pending_.resize(static_cast<std::size_t>(got));
      read_position_ += got;
    }
    const std::size_t room = max_chars - line.size();
    const std::size_t available = std::min(room, pending_.size() - pending_start_);
    const char* const from = pending_.data() + pending_start_;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', available));
    const bool ends_here = newline != nullptr;
    const std::size_t take = ends_here ? static_cast<std::size_t>(newline - from) + 1 : available;
    line.append(pending_, pending_start_, take);
    pending_start_ += take;
    if (ends_here) break;
  }
  return !line.empty();
}

long File::read_at(void* data, std::size_t length, int64_t offset) {
  if (fd_ < 0 || offset < 0) return -1;
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = syscalls().pread(fd_, bytes + done, length - done,
                                         static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

bool File::write_at(const void* data, std::size_t length, int64_t offset) {
  if (fd_ < 0 || offset < 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = syscalls().pwrite(fd_, bytes + done, length - done,
                                          static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool File::append(const void* data, std::size_t length) {
  const int64_t end = size();
  return end >= 0 && write_at(data, length, end);
}

int64_t File::size() {
  if (fd_ < 0) return -1;
  return static_cast<int64_t>(syscalls().lseek(fd_, 0, SEEK_END));
}

void File::rewind() {
  pending_.clear();
  pending_start_ = 0;
  read_position_ = 0;
  at_end_ = false;
}

bool File::flush_to_disk() { return fd_ >= 0 && syscalls().fdatasync(fd_) == 0; }

bool File::truncate(int64_t length) {
  return fd_ >= 0 && length >= 0 && syscalls().ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool File::try_lock(int64_t offset, int64_t length) {
  return lock_range(fd_, F_WRLCK, offset, length);
}

bool File::unlock(int64_t offset, int64_t length) {
  return lock_range(fd_, F_UNLCK, offset, length);
}

bool File::lock_waiting(int64_t offset, int64_t length) {
  return lock_range(fd_, F_WRLCK, offset, length, true);
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(syscalls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)) {
  if (fd_ < 0) return;
  int result = 0;
  while ((result = syscalls().flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  held_ = result == 0;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) syscalls().close(fd_);
}

bool File::lock_free(int64_t offset, int64_t length) {
  if (fd_ < 0 || offset < 0 || length < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  return syscalls().fcntl_lock(fd_, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return syscalls().stat(path.c_str(), &info) == 0;
}

std::string wrong_kind_of_file(const std::string& path) {
  struct stat info {};
  if (syscalls().lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (S_ISDIR(info.st_mode)) return "is a folder";
  return "is not a regular file";
}

bool file_remove(const std::string& path) { return syscalls().unlink(path.c_str()) == 0; }

bool file_rename(const std::string& from, const std::string& to) {
  return syscalls().rename(from.c_str(), to.c_str()) == 0;
}

bool make_folder(const std::string& path) { return syscalls().mkdir(path.c_str(), 0755) == 0; }

bool remove_unheld_file(const std::string& path) {
  File file;
  // Opened for writing, as an exclusive lock needs; never created.
  if (!file.open_regular(path, OpenMode::read_write)) return false;
  if (!file.try_lock(0, 0) || !file.still_at(path)) return false;
  return file_remove(path);
}

bool file_unheld(const std::string& path) {
  File file;
  return file.open_regular(path, OpenMode::read) && file.lock_free(0, 0);
}

std::vector<std::string> names_in_folder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = syscalls().opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = syscalls().readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  syscalls().closedir(listing);
  return names;
}
