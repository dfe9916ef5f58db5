#include "board/write_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "board/board_file.h"
#include "platform/sysop_messages.h"

namespace {

// The journal: a mark, the target's letter, the offset, the target's size before the write and
// the length of the bytes, each number 8 bytes from the lowest; the bytes; and a digest of all
// that before it. A journal cut short anywhere fails its length or its digest.
constexpr std::string_view journal_mark = "WSCJRNL1";
constexpr std::size_t at_target = 8;
constexpr std::size_t at_offset = 9;
constexpr std::size_t at_size_before = 17;
constexpr std::size_t at_length = 25;
constexpr std::size_t head_size = 33;
constexpr std::size_t digest_size = 8;

struct Entry {
  JournalTarget target = JournalTarget::board_file;
  int64_t offset = 0;
  int64_t size_before = 0;
  std::string_view bytes;
};

void put_number(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t number_from(std::string_view in, std::size_t at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value |= uint64_t{static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])} << (8 * i);
  }
  return value;
}

const char* target_name(JournalTarget target) {
  return target == JournalTarget::board_file ? board_file_name : save_file_name;
}

std::string journal_text(const Entry& entry) {
  std::string text(journal_mark);
  text += static_cast<char>(entry.target);
  put_number(text, static_cast<uint64_t>(entry.offset));
  put_number(text, static_cast<uint64_t>(entry.size_before));
  put_number(text, entry.bytes.size());
  text += entry.bytes;
  put_number(text, digest_add(digest_start, text));
  return text;
}

// The entry a whole journal holds; false for a torn or foreign one.
bool read_entry(std::string_view text, Entry& entry) {
  if (text.size() < head_size + digest_size || text.substr(0, at_target) != journal_mark) {
    return false;
  }
  const std::size_t body_end = text.size() - digest_size;
  if (number_from(text, body_end) != digest_add(digest_start, text.substr(0, body_end)) ||
      number_from(text, at_length) != body_end - head_size) {
    return false;
  }
  const char target = text[at_target];
  if (target != static_cast<char>(JournalTarget::board_file) &&
      target != static_cast<char>(JournalTarget::save_file)) {
    return false;
  }
  entry.target = static_cast<JournalTarget>(target);
  entry.offset = static_cast<int64_t>(number_from(text, at_offset));
  entry.size_before = static_cast<int64_t>(number_from(text, at_size_before));
  entry.bytes = text.substr(head_size, body_end - head_size);
  return entry.offset >= 0 && entry.offset <= entry.size_before;
}

// Puts the folder's list of files on disk, so that a journal created or removed stays so after
// a power cut.
bool sync_folder() {
  File folder;
  return folder.open(".", OpenMode::read) && folder.flush_to_disk();
}

void drop_journal() {
  file_remove(journal_file_name);
  sync_folder();
}

void tell_failed(const char* doing, const char* name, int error) {
  sysop_message(std::string("\nCan not ") + doing + " " + name + ": " + std::strerror(error) +
                "\n");
}

void tell_write_failed(const char* name, int error) { tell_failed("write", name, error); }

// The journal on disk, under its name on disk; false, with no journal left, when it cannot be.
bool put_journal(const Entry& entry) {
  File journal;
  if (!open_fixed_file(journal, journal_file_name, OpenMode::create, 0600)) return false;
  const std::string text = journal_text(entry);
  if (journal.write_at(text.data(), text.size(), 0) && journal.flush_to_disk() && sync_folder()) {
    return true;
  }
  tell_write_failed(journal_file_name, errno);
  journal.close();
  drop_journal();
  return false;
}

bool write_through(File& file, const Entry& entry) {
  return file.write_at(entry.bytes.data(), entry.bytes.size(), entry.offset) &&
         file.flush_to_disk();
}

// The journal's bytes; false when there is none (errno ENOENT) or it cannot be read.
bool read_journal(std::string& text) {
  File journal;
  if (!open_fixed_file(journal, journal_file_name, OpenMode::read)) return false;
  const int64_t size = journal.size();
  text.assign(static_cast<std::size_t>(std::max<int64_t>(size, 0)), '\0');
  if (size < 0 || journal.read_at(text.data(), text.size(), 0) != size) {
    const int error = errno;
    tell_failed("read", journal_file_name, error);
    errno = error == ENOENT ? EIO : error;
    return false;
  }
  return true;
}

}  // namespace

bool journal_whole(JournalTarget& target) {
  std::string text;
  Entry entry;
  if (!read_journal(text) || !read_entry(text, entry)) return false;
  target = entry.target;
  return true;
}

bool journal_write(File& file, JournalTarget target, int64_t offset, std::string_view bytes) {
  const Entry entry{.target = target, .offset = offset, .size_before = file.size(), .bytes = bytes};
  if (entry.size_before < 0 || offset < 0 || offset > entry.size_before) {
    tell_write_failed(target_name(target), errno);
    return false;
  }
  if (!put_journal(entry)) return false;
  if (write_through(file, entry)) {
    drop_journal();
    return true;
  }
  // Bytes that went after the file's end are taken off again. Bytes written over old ones
  // cannot be: they are written once more, and when that fails too the journal puts them there
  // before the next write.
  if (offset == entry.size_before) {
    tell_write_failed(target_name(target), errno);
    if (file.truncate(offset) && file.flush_to_disk()) {
      drop_journal();
      return false;
    }
  } else if (write_through(file, entry)) {
    drop_journal();
    return true;
  } else {
    tell_write_failed(target_name(target), errno);
  }
  sysop_message(std::string("\nThe write to ") + target_name(target) + " stays in " +
                journal_file_name + " and is finished before the next one\n");
  return false;
}

bool journal_finish() {
  std::string text;
  if (!read_journal(text)) return errno == ENOENT;
  Entry entry;
  if (!read_entry(text, entry)) {
    drop_journal();
    return true;
  }
  const char* name = target_name(entry.target);
  File file;
  if (!open_fixed_file(file, name, OpenMode::read_write)) return false;
  // The file as the cut-off write left it: no shorter than before it, no longer than after it.
  // Any other file (one put back from a backup without its journal) is not written.
  const int64_t now = file.size();
  const int64_t after =
      std::max<int64_t>(entry.size_before, entry.offset + static_cast<int64_t>(entry.bytes.size()));
  if (now < entry.size_before || now > after) {
    sysop_message(std::string("\n") + journal_file_name + " does not fit " + name +
                  " as it is now and is dropped\n");
    drop_journal();
    return true;
  }
  if (!write_through(file, entry)) {
    tell_write_failed(name, errno);
    return false;
  }
  drop_journal();
  sysop_message(std::string("\nA write to ") + name +
                    " cut off when a node stopped was finished from " + journal_file_name + "\n",
                SysopLevel::notice);
  return true;
}
