#include "program/board_export.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "board/board_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/syscalls.h"
#include "program/board_html.h"

namespace {

// Messages in the feed.
constexpr std::size_t feed_messages = 20;
// Where a file is written before it takes its name.
constexpr const char* temporary_name = ".export.tmp";
// A line of the times file is far shorter.
constexpr std::size_t times_line_max = 200;

std::string reason(int error) { return std::strerror(error); }

uint64_t message_digest_of(const BoardMessage& message) {
  uint64_t digest = digest_start;
  for (const std::string& line : message.lines) digest = digest_add(digest_add(digest, line), "\n");
  return digest;
}

// What the times file said at the start of the run: the digest and time of each message.
struct KeptTime {
  uint64_t digest = 0;
  int64_t updated = 0;
};
using KeptTimes = std::map<int32_t, KeptTime>;

class Export {
 public:
  explicit Export(std::string folder) : folder_(std::move(folder)) {}

  int run(std::string& report, std::string& error) {
    if (!ready_folder()) {
      error = error_;
      return 1;
    }
    // Two exports into one folder (a cron job that overran) take turns, so the temporary file
    // is only ever one export's.
    const FolderLock lock(folder_);
    if (!lock.held()) {
      fail("Can not lock the folder " + folder_, errno);
      error = error_;
      return 1;
    }
    if (!read_board() || !write_rest() || !remove_gone_pages()) {
      error = error_;
      file_remove(path_of(temporary_name));
      return 1;
    }
    report = "Exported " + std::to_string(messages_) + (messages_ == 1 ? " message" : " messages") +
             " on " + std::to_string(pages_.size()) + (pages_.size() == 1 ? " page" : " pages") +
             " into " + folder_ + ": " + std::to_string(written_) + " written, " +
             std::to_string(unchanged_) + " unchanged, " + std::to_string(removed_) + " removed.\n";
    return 0;
  }

 private:
  std::string path_of(std::string_view name) const { return folder_ + "/" + std::string(name); }

  bool fail(std::string text, int error) {
    error_ = std::move(text) + ": " + reason(error);
    return false;
  }

  bool ready_folder() {
    struct stat info {};
    if (syscalls().stat(folder_.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return true;
      return fail("Can not export into " + folder_, ENOTDIR);
    }
    if (errno != ENOENT || !make_folder(folder_))
      return fail("Can not make the folder " + folder_, errno);
    return true;
  }

  // Reads the board record by record: a message runs from its header to its separator, and the
  // lines before the first message (or between two) make one block of their own. A message whose
  // separator has not come yet at the end is being appended by a node and waits for the next run.
  bool read_board() {
    File board;
    if (!board.open_regular(board_file_name, OpenMode::read)) {
      if (errno == ENOENT) return finish_board();
      return fail(std::string("Can not read the board ") + board_file_name, errno);
    }
    auto records = std::make_unique<RecordReader>(board);
    records->set_scanning(true);
    BoardRecord record{};
    BoardMessage block;
    while (records->next(record)) {
      const std::string_view text = record_text(record);
      if (is_header_record(text) && !block.lines.empty() && !take(block)) return false;
      if (block.lines.empty()) block.first_line = records->number();
      block.lines.emplace_back(text);
      if (block.lines.size() == 2 && is_header_record(block.lines.front()))
        block.number = number_at(text, message_number_offset);
      if (is_written_separator(text) && !take(block)) return false;
    }
    if (!block.lines.empty() && !is_header_record(block.lines.front()) && !take(block))
      return false;
    return finish_board();
  }

  // Puts `block` on the page being filled, writing out the page before it once that is full.
  bool take(BoardMessage& block) {
    if (page_.size() == messages_per_page && !write_page(true)) return false;
    if (block.number > 0) {
      ++messages_;
      newest_.emplace_back(block, static_cast<int>(pages_.size()) + 1);
      if (newest_.size() > feed_messages) newest_.pop_front();
    }
    page_.push_back(std::move(block));
    block = BoardMessage{};
    return true;
  }

  bool finish_board() { return page_.empty() || write_page(false); }

  bool write_page(bool newer) {
    pages_.push_back(summary_of(page_));
    const int number = static_cast<int>(pages_.size());
    const PageOfMessages page{.page = number, .newer = newer, .messages = page_};
    if (!write_file(page_file_name(number), message_page(page))) return false;
    page_.clear();
    return true;
  }

  bool write_rest() {
    return write_file("board.css", style_sheet()) && write_file("index.html", index_page(pages_)) &&
           write_feed();
  }

  KeptTimes read_times() {
    KeptTimes kept;
    File file;
    if (!file.open_regular(path_of(feed_times_file_name), OpenMode::read)) return kept;
    std::string line;
    while (file.read_line(line, times_line_max)) {
      int32_t number = 0;
      unsigned long long digest = 0;
      long long updated = 0;
      if (std::sscanf(line.c_str(), "%d %llx %lld", &number, &digest, &updated) == 3)
        kept[number] = KeptTime{digest, updated};
    }
    return kept;
  }

  // The feed, newest first: a message keeps the time it had while its lines stay the same.
  bool write_feed() {
    const KeptTimes kept = read_times();
    const int64_t now = clock_source().wall_seconds();
    std::vector<FeedEntry> entries;
    std::string times;
    for (auto at = newest_.rbegin(); at != newest_.rend(); ++at) {
      const BoardMessage& message = at->first;
      const uint64_t digest = message_digest_of(message);
      const auto old = kept.find(message.number);
      const int64_t updated =
          old != kept.end() && old->second.digest == digest ? old->second.updated : now;
      entries.push_back(FeedEntry{.message = &message, .page = at->second, .updated = updated});
      char line[64];
      std::snprintf(line, sizeof line, "%d %016llx %lld\n", message.number,
                    static_cast<unsigned long long>(digest), static_cast<long long>(updated));
      times += line;
    }
    return write_file(feed_times_file_name, times) && write_file("feed.xml", atom_feed(entries));
  }

  // Puts `content` in the folder under `name` unless the file there holds it already, so a page
  // that did not change keeps its time. The new file takes the name in one step: a web server
  // serving the folder meanwhile sends the old page or the new one.
  bool write_file(const std::string& name, const std::string& content) {
    const std::string path = path_of(name);
    if (holds(path, content)) {
      ++unchanged_;
      return true;
    }
    const std::string temporary = path_of(temporary_name);
    File file;
    if (!file.open_regular(temporary, OpenMode::create) ||
        !file.write_at(content.data(), content.size(), 0))
      return fail("Can not write " + temporary, errno);
    file.close();
    if (!file_rename(temporary, path)) return fail("Can not write " + path, errno);
    ++written_;
    return true;
  }

  static bool holds(const std::string& path, const std::string& content) {
    File file;
    if (!file.open_regular(path, OpenMode::read) ||
        file.size() != static_cast<int64_t>(content.size()))
      return false;
    std::string held(content.size(), '\0');
    return file.read_at(held.data(), held.size(), 0) == static_cast<long>(held.size()) &&
           held == content;
  }

  // The pages past the last one now: their messages are gone (the board was cut back).
  bool remove_gone_pages() {
    for (const std::string& name : names_in_folder(folder_)) {
      const int page = page_number_of(name);
      if (page <= static_cast<int>(pages_.size())) continue;
      const std::string path = path_of(name);
      if (!wrong_kind_of_file(path).empty()) continue;
      if (!file_remove(path)) return fail("Can not remove " + path, errno);
      ++removed_;
    }
    return true;
  }

  std::string folder_;
  std::string error_;
  std::vector<BoardMessage> page_;                   // the page being filled
  std::vector<PageSummary> pages_;                   // the pages written
  std::deque<std::pair<BoardMessage, int>> newest_;  // the newest messages and their pages
  std::size_t messages_ = 0;
  int written_ = 0;
  int unchanged_ = 0;
  int removed_ = 0;
};

}  // namespace

int board_export(const std::string& folder, std::string& report, std::string& error) {
  if (folder.empty()) {
    error = "Export into which folder? Name it: /export:DIR";
    return 2;
  }
  return Export(folder).run(report, error);
}
