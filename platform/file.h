// Files as the door uses them: shared (deny-none) opens, fgets-style line reads, fixed records
// read and written at byte offsets, flush to disk, truncation and non-blocking byte-range locks
// that belong to the open file. Every OS call goes through the syscall table (syscalls.h).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class OpenMode {
  read,        // existing file, read only
  read_write,  // existing file, read and write
  append,      // read and write, created when missing; writes go to the end
  create,      // read and write, created or emptied
  create_new,  // read and write, created exclusively (fails when the name exists)
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens `path`; `permissions` apply when the file is created. False when it cannot.
  bool open(const std::string& path, OpenMode mode, mode_t permissions = 0644);
  // Opens one of the door's own data files: a final symbolic link is not followed, and only a
  // regular file is taken, never a device, pipe or folder of that name. False when it cannot,
  // with the system's reason in errno (EINVAL for a file of another kind); wrong_kind_of_file
  // then says why, when that was the reason.
  bool open_regular(const std::string& path, OpenMode mode, mode_t permissions = 0644);
  bool is_open() const { return fd_ >= 0; }
  // `path` names this open file itself (a final symbolic link is not followed): it has not been
  // removed or replaced since it was opened.
  bool still_at(const std::string& path) const;
  void close();
  int fd() const { return fd_; }

  // Reads one line the way fgets does: at most `max_chars` characters, up to and including a
  // LF; a longer line comes in pieces. False at the end of the file with nothing read.
  bool read_line(std::string& line, std::size_t max_chars);
  // What read_line has read ahead and not handed out yet: the next bytes of the file, as many as
  // the last read brought (none before the first read_line or after the end).
  std::string_view read_ahead() const {
    return std::string_view(pending_).substr(std::min(pending_start_, pending_.size()));
  }
  // Hands out the first `count` bytes of read_ahead() as read_line would, without a copy.
  void take_read_ahead(std::size_t count) { pending_start_ += count; }
  // Reads up to `length` bytes at `offset`; the count read, 0 at the end, -1 on error.
  long read_at(void* data, std::size_t length, int64_t offset);
  // Writes all `length` bytes at `offset`; false unless every byte was written.
  bool write_at(const void* data, std::size_t length, int64_t offset);
  // Writes all bytes at the end of the file; false unless every byte was written. Appends from
  // several nodes are serialised by the caller's lock, not by the open mode.
  bool append(const void* data, std::size_t length);
  // Size in bytes, -1 on error.
  int64_t size();
  // Moves the line-reading position back to the start.
  void rewind();
  // Makes written data durable (fdatasync).
  bool flush_to_disk();
  bool truncate(int64_t length);
  // Non-blocking exclusive lock of [offset, offset + length); length 0 reaches to the end of any
  // possible file. The lock belongs to this open file, not to the process.
  bool try_lock(int64_t offset, int64_t length);
  bool unlock(int64_t offset, int64_t length);
  // The same lock, waiting for it in the kernel's queue of the range; false with errno EINTR
  // when a signal ended the wait first (lock_wait.h bounds the wait that way).
  bool lock_waiting(int64_t offset, int64_t length);
  // No other open file holds a lock on any part of [offset, offset + length): this one could
  // take it. Asked without taking it, so a file opened for reading only will do.
  bool lock_free(int64_t offset, int64_t length);

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read ahead by read_line and not yet handed out
  std::size_t pending_start_ = 0;
  int64_t read_position_ = 0;  // where read_line's next read-ahead starts
  bool at_end_ = false;        // read_line met the end; stays until rewind, as with fgets
};

// The lock of a whole folder (a lock on the folder itself, waited for while another holds it):
// held while a node looks at a name in it and takes it, or while an export fills it.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder = ".");
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // False when the folder could not be opened or locked (errno says why).
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

bool file_exists(const std::string& path);
// What `path` is when it is neither missing nor a regular file ("is a symbolic link", "is a
// folder", "is not a regular file"); empty otherwise.
std::string wrong_kind_of_file(const std::string& path);
bool file_remove(const std::string& path);
// Puts the file `from` in the place of `to` in one step: a reader of `to` finds the old file or
// the new one, never a part of either.
bool file_rename(const std::string& from, const std::string& to);
// Makes the folder `path` (mode 0755 less the umask); its parent must exist. True when it was made.
bool make_folder(const std::string& path);
// Removes the regular file at `path` when no open file holds a lock on any part of it (the lock
// test of a node that is gone): a file some running program holds a lock on stays, and so does
// anything that is not a regular file, a symbolic link included (it is never followed). The
// file is removed while this call holds the lock, and only when `path` still names the file it
// locked. True when it was removed.
bool remove_unheld_file(const std::string& path);
// The regular file at `path` (a symbolic link is never followed) is one no open file holds a
// lock on: what remove_unheld_file would remove. Looked at through a read-only open; nothing
// changes.
bool file_unheld(const std::string& path);
// The names in `folder` ("." and ".." left out), in no order; none when it cannot be read.
std::vector<std::string> names_in_folder(const std::string& folder);
