// A file of fixed records of one type, numbered from 1, read and written whole at their places,
// and a byte-range lock held for as long as a guard object lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/file.h"

template <typename Record>
class RecordFile {
  static_assert(std::is_trivially_copyable_v<Record>, "a record is stored as it lies in memory");

 public:
  static constexpr int64_t record_size = sizeof(Record);

  explicit RecordFile(File& file) : file_(&file) {}

  // Byte offset of record `n`.
  static constexpr int64_t offset(int64_t n) { return (n - 1) * record_size; }

  // Whole records in the file; a trailing piece shorter than a record is not one. 0 when the
  // size cannot be taken.
  int64_t count() const {
    const int64_t size = file_->size();
    return size < 0 ? 0 : size / record_size;
  }
  // The file ends in a piece shorter than a record: a write was torn or the file was cut.
  bool torn() const {
    const int64_t size = file_->size();
    return size > 0 && size % record_size != 0;
  }
  // Record `n`; false when it is not a whole record of the file.
  bool read(int64_t n, Record& record) const {
    return n >= 1 &&
           file_->read_at(&record, sizeof record, offset(n)) == static_cast<long>(sizeof record);
  }
  // Writes `record` as record `n`; false unless all of it was written.
  bool write(int64_t n, const Record& record) { return write(n, &record, 1); }
  // Writes `count` records from record `first` on in one write.
  bool write(int64_t first, const Record* records, std::size_t count) {
    return first >= 1 && file_->write_at(records, sizeof(Record) * count, offset(first));
  }
  // Writes only the `length` bytes at `field` within record `n`, so the rest of it, which
  // another program may be writing meanwhile, is left as it is.
  bool write_part(int64_t n, std::size_t field, const void* data, std::size_t length) {
    return n >= 1 && field + length <= sizeof(Record) &&
           file_->write_at(data, length, offset(n) + static_cast<int64_t>(field));
  }
  // Cuts the file to its first `count` records.
  bool keep(int64_t count) { return file_->truncate(count * record_size); }

 private:
  File* file_;
};

// A non-blocking lock of [offset, offset + length) of an open file (length 0 reaches to the end
// of any possible file), given back when the guard goes.
class FileLock {
 public:
  FileLock(File& file, int64_t offset, int64_t length)
      : file_(&file), offset_(offset), length_(length) {}
  ~FileLock() {
    if (held_) file_->unlock(offset_, length_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries once for the lock unless it is held already; true when it is held.
  bool try_take() {
    if (!held_) held_ = file_->try_lock(offset_, length_);
    return held_;
  }
  bool held() const { return held_; }

 private:
  File* file_;
  int64_t offset_;
  int64_t length_;
  bool held_ = false;
};
