#include "board/board_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "board/board_session.h"
#include "door/text_util.h"
#include "platform/sysop_messages.h"

bool open_fixed_file(File& file, const char* name, OpenMode mode, mode_t permissions) {
  if (file.open_regular(name, mode, permissions)) return true;
  const int error = errno;
  // Nothing of that name at all needs no second look (a journal that is not there, under the
  // board's lock, is the common case).
  const std::string kind = error == ENOENT ? std::string() : wrong_kind_of_file(name);
  if (!kind.empty()) {
    sysop_message(std::string("\n") + name + " " + kind +
                  ": the door uses only a regular file of that name.\n");
  } else if (!(mode == OpenMode::read && error == ENOENT) &&
             !(mode == OpenMode::create_new && error == EEXIST)) {
    // A board not written yet, or a file another node has just created, is no failure; anything
    // else (a read-only file or folder, a full disk) the sysop must hear about.
    sysop_message(std::string("\nCan not open ") + name + ": " + std::strerror(error) + "\n");
  }
  errno = error;
  return false;
}

BoardRecord make_record(std::string_view text) {
  BoardRecord record{};
  const std::size_t length = text.size() < board_text_max ? text.size() : board_text_max;
  std::memcpy(record.text, text.data(), length);
  return record;
}

std::string_view record_text(const BoardRecord& record) {
  return std::string_view(record.text, strnlen(record.text, board_text_max));
}

BoardRecord header_record() { return make_record(header_text); }

BoardRecord number_record(int32_t message, int32_t line) {
  return make_record(" [FC10]Message# [FC11]" + std::to_string(message) + "  [FC10]Line# [FC11]" +
                     std::to_string(line) + "[FC15]");
}

BoardRecord separator_record(int32_t message) {
  return make_record("[FC09]" + std::string(separator_mark) + std::to_string(message));
}

bool is_header_record(std::string_view text) { return text.find(header_text) != text.npos; }
bool is_message_end(std::string_view text) { return text.find(separator_mark) != text.npos; }
bool is_separator_rule(std::string_view text) { return text.find(separator_rule) != text.npos; }

bool is_written_separator(std::string_view text) {
  const std::string_view prefix = separator_rule.substr(0, 6);
  if (text.size() <= separator_number_offset || text.substr(0, prefix.size()) != prefix ||
      text.substr(prefix.size(), separator_mark.size()) != separator_mark) {
    return false;
  }
  for (const char c : text.substr(separator_number_offset)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

BoardRecord stored_body_record(const BoardRecord& typed) {
  // Each text with the place of the code in it that is lowered.
  static constexpr std::pair<std::string_view, std::size_t> structural[] = {
      {header_text, 0},
      {separator_mark, separator_mark.find('[')},
      {separator_rule, 0},
      {" [FC10]Message# [FC11]", 1},
  };
  BoardRecord stored = typed;
  const std::size_t length = record_text(stored).size();
  for (bool lowered = true; lowered;) {
    lowered = false;
    for (const auto& [text, code] : structural) {
      const std::size_t at = std::string_view(stored.text, length).find(text);
      if (at == std::string_view::npos) continue;
      for (std::size_t i = at + code; i < length && stored.text[i] != ']'; ++i) {
        const char c = stored.text[i];
        if (c >= 'A' && c <= 'Z') stored.text[i] = static_cast<char>(c - 'A' + 'a');
      }
      lowered = true;
    }
  }
  return stored;
}

int32_t number_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return 0;
  text.remove_prefix(offset);
  // atoi skips the C white-space set, not only blanks.
  const std::size_t digits = text.find_first_not_of(" \t\n\v\f\r");
  if (digits == text.npos) return 0;
  return parse_number(text.substr(digits));
}

int64_t record_count(File& file) { return RecordFile<BoardRecord>(file).count(); }

bool read_record(File& file, int64_t n, BoardRecord& record) {
  return RecordFile<BoardRecord>(file).read(n, record);
}

bool write_record(File& file, int64_t n, const BoardRecord& record) {
  return RecordFile<BoardRecord>(file).write(n, record);
}

int64_t whole_message_end(int64_t records,
                          const std::function<bool(int64_t n, BoardRecord& record)>& read,
                          BoardRecord* last_kept) {
  int64_t keep = records;
  // Back from the end to the last separator: a header met on the way opens a message that was
  // never closed, and the board is cut before the earliest such header. The last record kept is
  // among those read.
  BoardRecord record;
  for (int64_t n = records; n >= 1; --n) {
    if (!read(n, record)) return -1;
    if (n == keep && last_kept != nullptr) *last_kept = record;
    const std::string_view text = record_text(record);
    if (is_written_separator(text)) break;
    if (text == header_text) keep = n - 1;
  }
  return keep;
}

bool restore_board_end(File& board_file, BoardEnd& end) {
  const int64_t size = board_file.size();
  if (size < 0) return false;
  BoardRecord last{};
  const int64_t keep = whole_message_end(
      size / board_record_size,
      [&board_file](int64_t n, BoardRecord& record) { return read_record(board_file, n, record); },
      &last);
  if (keep < 0) return false;
  end.size = keep * board_record_size;
  end.last_message = keep > 1 ? number_at(record_text(last), separator_number_offset) : 0;
  if (end.size == size) return true;
  return board_file.truncate(end.size) && board_file.flush_to_disk();
}

int32_t last_message_number(File& board_file) {
  const int64_t size = board_file.size();
  if (size <= board_record_size) return 0;
  // On a size that is not a multiple of 80 the last 80 bytes straddle two records; they are
  // still where a writer that kept to whole records would have put the separator's number.
  BoardRecord last{};
  if (board_file.read_at(last.text, sizeof last.text, size - board_record_size) !=
      static_cast<long>(sizeof last.text)) {
    return 0;
  }
  return number_at(record_text(last), separator_number_offset);
}

int32_t next_line_number(File& board_file) {
  const int64_t line = record_count(board_file) + 1;
  return line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(line);
}

MessageLocation find_message(File& board_file, int32_t m) {
  MessageLocation location;
  RecordReader reader(board_file);
  BoardRecord record{};
  while (reader.next(record)) {
    if (!is_header_record(record_text(record))) continue;
    if (!reader.next(record)) break;
    if (number_at(record_text(record), message_number_offset) != m) continue;
    location.found = true;
    location.first_body = reader.number() + 1;
    while (reader.next(record)) {
      if (is_message_end(record_text(record))) {
        location.closed = true;
        break;
      }
      ++location.lines;
    }
    break;
  }
  if (location.closed &&
      !message_digest(board_file, location.first_body, location.lines, location.digest)) {
    location.closed = false;
  }
  return location;
}

uint64_t digest_add(uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

bool message_digest(File& board_file, int64_t first_body, int32_t lines, uint64_t& digest) {
  if (first_body < 3 || lines < 0) return false;
  // Each text and a NUL after it, so records cannot trade characters unseen.
  uint64_t hash = digest_start;
  RecordReader reader(board_file, first_body - 2);
  BoardRecord record;
  for (int64_t n = 0; n < int64_t{lines} + 3; ++n) {
    if (!reader.next(record)) return false;
    hash = digest_add(digest_add(hash, record_text(record)), std::string_view("", 1));
  }
  digest = hash;
  return true;
}

int64_t message_start(File& board_file, int64_t k) {
  BoardRecord record{};
  for (int64_t j = k - 1; j >= 2; --j) {
    if (read_record(board_file, j, record) && is_separator_rule(record_text(record))) return j + 1;
  }
  return 1;
}

RecordReader::RecordReader(File& file, int64_t first)
    : file_(&file), next_(first < 1 ? 1 : first) {}

void RecordReader::seek(int64_t n) { next_ = n < 1 ? 1 : n; }

void RecordReader::set_scanning(bool scanning) {
  batch_ = scanning ? scanning_batch : showing_batch;
  buffer_first_ = 0;
  buffer_count_ = 0;
  batch_first_ = 0;
}

bool RecordReader::next(BoardRecord& record) {
  if (buffer_first_ == 0 || next_ < buffer_first_ || next_ >= buffer_first_ + buffer_count_) {
    batch_first_ = 0;
    const long got = file_->read_at(
        buffer_.data(), static_cast<std::size_t>(batch_ * board_record_size), record_offset(next_));
    if (got < board_record_size) {
      buffer_first_ = 0;
      buffer_count_ = 0;
      return false;
    }
    buffer_first_ = next_;
    buffer_count_ = got / board_record_size;
  }
  std::memcpy(record.text, buffer_.data() + (next_ - buffer_first_) * board_record_size,
              sizeof record.text);
  ++next_;
  return true;
}

int64_t RecordReader::batch_at(int64_t n, bool ending, int64_t& first,
                               const BoardRecord*& records) {
  if (n < 1) n = 1;
  buffer_first_ = 0;
  buffer_count_ = 0;
  if (batch_first_ == 0 || n < batch_first_ || n >= batch_first_ + batch_count_) {
    batch_first_ = ending ? std::max<int64_t>(1, n - (batch_ - 1)) : n;
    const long got =
        file_->read_at(buffer_.data(), static_cast<std::size_t>(batch_ * board_record_size),
                       record_offset(batch_first_));
    batch_count_ = got < board_record_size ? 0 : got / board_record_size;
    if (batch_count_ == 0) {
      first = batch_first_;
      batch_first_ = 0;
      return 0;
    }
  }
  const auto* batch = reinterpret_cast<const BoardRecord*>(buffer_.data());
  first = ending ? batch_first_ : n;
  records = batch + (first - batch_first_);
  // A batch that ends at `n` may have been cut short by the file's end before it.
  if (ending) return std::min(batch_count_, n - batch_first_ + 1);
  return batch_first_ + batch_count_ - n;
}

BoardRecord work_end_record() {
  BoardRecord record{};
  record.text[0] = '\x7F';
  return record;
}

bool is_work_end(const BoardRecord& record) {
  return record.text[0] == '\x7F' && record.text[1] == '\0';
}

int32_t work_line_count(File& work_file) {
  RecordReader reader(work_file);
  BoardRecord record{};
  int32_t lines = 0;
  while (reader.next(record) && !is_work_end(record) && lines < INT32_MAX) ++lines;
  return lines;
}

bool is_work_file_name(std::string_view name) {
  constexpr std::string_view extension = ".tmp";
  constexpr std::size_t letters = 8;
  if (name.size() != letters + extension.size() || !name.ends_with(extension)) return false;
  for (std::size_t i = 0; i < letters; ++i) {
    if (name[i] < 'A' || name[i] > 'Z') return false;
  }
  return true;
}

namespace {

std::vector<std::string> work_files_taken(bool (*take)(const std::string& name)) {
  std::vector<std::string> taken;
  for (const std::string& name : names_in_folder(".")) {
    if (is_work_file_name(name) && take(name)) taken.push_back(name);
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

}  // namespace

std::vector<std::string> sweep_work_files() { return work_files_taken(remove_unheld_file); }

std::vector<std::string> stale_work_files() { return work_files_taken(file_unheld); }

std::string draw_work_file_name() {
  std::uniform_int_distribution<int> letter('A', 'Z');
  std::string name;
  do {
    name.clear();
    for (int i = 0; i < 8; ++i)
      name += static_cast<char>(letter(board_session.work_names.generator));
    name += ".tmp";
  } while (file_exists(name));
  return name;
}
