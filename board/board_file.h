// The board file and the editor's work file: 80-byte records holding one NUL-terminated line
// each, the layout of one message on the board (header, number, body, separator), how message
// and line numbers are found, and a buffered scan that reads a batch of records at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/record_file.h"

inline constexpr const char* board_file_name = "wscrib.brd";
inline constexpr const char* save_file_name = "wscsave.txt";
inline constexpr int64_t board_record_size = 80;
// The longest line a record holds; its last byte is always NUL.
inline constexpr std::size_t board_text_max = 79;

struct BoardRecord {
  char text[80];
};
static_assert(sizeof(BoardRecord) == 80);

// The layout texts. The header hides everything after [COMMENT] from callers; the number record
// carries the message number at offset 22; the separator carries it at offset 40.
inline constexpr std::string_view header_text = "[COMMENT][FC10]New Author: ";
inline constexpr std::string_view separator_mark = "-------------------------[COMMENT]";
inline constexpr std::string_view separator_rule = "[FC09]-------------------------";
inline constexpr std::size_t message_number_offset = 22;
inline constexpr std::size_t separator_number_offset = 40;

// Opens one of the door's fixed files (the board, the user data file, the save file) in the
// data folder: never through a symbolic link, never anything but a regular file. A name that
// is the wrong kind of file is refused with a word to the sysop on the local console, and so is
// any other failure but a missing file opened for reading: the file and the system's reason.
bool open_fixed_file(File& file, const char* name, OpenMode mode, mode_t permissions = 0644);

// A record holding `text` cut to 79 characters; every byte after it is NUL.
BoardRecord make_record(std::string_view text);
// The record's text up to its first NUL (at most 79 characters even when byte 79 is not NUL).
std::string_view record_text(const BoardRecord& record);

BoardRecord header_record();
// " [FC10]Message# [FC11]<message>  [FC10]Line# [FC11]<line>[FC15]"
BoardRecord number_record(int32_t message, int32_t line);
// "[FC09]-------------------------[COMMENT]<message>"
BoardRecord separator_record(int32_t message);

// The record opens a message: it holds the header text anywhere.
bool is_header_record(std::string_view text);
// A separator as the board writes it: the rule, the mark and the message number alone. A body
// line that merely holds the mark is not one.
bool is_written_separator(std::string_view text);
// The record closes a message for the lookup by number and the board reset.
bool is_message_end(std::string_view text);
// The record holds the dashed rule the reader looks for to find where a message starts.
bool is_separator_rule(std::string_view text);

// A body line as the board stores it. A line holding the text of a header, separator or number
// record has the letters of that text's first code put in lower case, so that no scan of the
// board takes it for one of those records; callers see it exactly as typed, since codes are
// read in any case. Other lines, colour codes and all, are stored as they are.
BoardRecord stored_body_record(const BoardRecord& typed);

// The number stored in `text` at character `offset`, read like C's atoi: leading blanks
// skipped, an optional sign, digits up to the first non-digit; 0 without digits or when the
// text is shorter than the offset. Saturates at the 32-bit limits.
int32_t number_at(std::string_view text, std::size_t offset);

// Whole records in the file (size / 80); 0 when the size cannot be taken.
int64_t record_count(File& file);
// Record `n` (from 1). False when it is not a whole record of the file.
bool read_record(File& file, int64_t n, BoardRecord& record);
// Writes `record` as record `n` (from 1).
bool write_record(File& file, int64_t n, const BoardRecord& record);
// Byte offset of record `n` (from 1).
inline int64_t record_offset(int64_t n) { return RecordFile<BoardRecord>::offset(n); }

// Brings the end of the board back to a whole message after an append that was cut short (a
// node killed while appending, a disk that filled): a partial record at the end is dropped, and
// so are the records from the header of a message whose separator never came. Records after
// the last separator that begin no message (a banner) stay. Run under the append lock before
// the numbers are taken, so every append starts on a record boundary after a whole message.
// False when the board could not be read or cut; else `end` says where the board now ends.
struct BoardEnd {
  int64_t size = 0;          // bytes, a whole number of records
  int32_t last_message = 0;  // as last_message_number gives it for the board as it is now
};
bool restore_board_end(File& board_file, BoardEnd& end);
// The rule restore_board_end applies: of the board's first `records` records, which `read`
// gives by number, how many stay when the end is brought back to a whole message; the last of
// them is put in `last_kept` when one is given. -1 when a record could not be read.
int64_t whole_message_end(int64_t records,
                          const std::function<bool(int64_t n, BoardRecord& record)>& read,
                          BoardRecord* last_kept = nullptr);

// The number of the board's last message: 0 when the file holds at most 80 bytes, else the
// number at offset 40 of the last 80 bytes of the file (the last message's separator).
int32_t last_message_number(File& board_file);
// The line number a message appended now gets: the record number of its header.
int32_t next_line_number(File& board_file);

// Where message `m` lies: found, the record number of its first body line and the number of
// body lines (up to its separator, or to the end of the file when the separator is missing),
// whether the separator closed it, and a digest of the texts of its header, number record, body
// and separator as they were found.
struct MessageLocation {
  bool found = false;
  int64_t first_body = 0;
  int32_t lines = 0;
  bool closed = false;
  uint64_t digest = 0;
};
MessageLocation find_message(File& board_file, int32_t m);

// A 64-bit FNV-1a digest of `bytes`, going on from `hash` (digest_start for a new one).
inline constexpr uint64_t digest_start = 14695981039346656037u;
uint64_t digest_add(uint64_t hash, std::string_view bytes);

// The digest of the message whose body starts at record `first_body` and has `lines` lines:
// the texts of its header and number records, its body and the record after the body, as they
// are now. False when any of them is not a whole record of the board.
bool message_digest(File& board_file, int64_t first_body, int32_t lines, uint64_t& digest);

// The first record of the message that holds record `k`: the record after the nearest
// separator rule among records k-1 down to 2, else record 1.
int64_t message_start(File& board_file, int64_t k);

// Reads whole records in order through a buffer, never the whole file. A trailing piece
// shorter than a record is not a record. A batch of a few kilobytes is read at a time, so a
// reading that shows records as it goes soon sees what other nodes change; a scan that shows
// nothing until it finds something reads far larger batches, with far fewer reads of the file.
class RecordReader {
 public:
  static constexpr int64_t showing_batch = 51;
  static constexpr int64_t scanning_batch = 1600;

  // The first call of next() returns record `first` (from 1).
  explicit RecordReader(File& file, int64_t first = 1);
  // The next whole record; false at the end of the file or on a read error.
  bool next(BoardRecord& record);
  // The record number of the record next() returned last; first - 1 before any.
  int64_t number() const { return next_ - 1; }
  // The next call of next() returns record `n`.
  void seek(int64_t n);
  // From now on reads `scanning_batch` records at a time when `scanning`, else `showing_batch`.
  // What the buffer holds is dropped, so the next record is read from the file afresh.
  void set_scanning(bool scanning);
  // Points `records` at whole records of a batch that holds record `n`, from `first`, and
  // returns how many: those from `n` on or, when `ending`, those up to and including `n`. The
  // batch read last is taken again when it holds `n` (a search that goes on after a match reads
  // nothing twice); else a batch is read from `n` on, or one that ends at `n`. 0 when the file
  // holds no such record or on a read error. The records stay valid until the next read;
  // next() reads afresh after it.
  int64_t batch_at(int64_t n, bool ending, int64_t& first, const BoardRecord*& records);

 private:
  File* file_;
  std::array<char, scanning_batch * board_record_size> buffer_{};
  int64_t batch_ = showing_batch;
  int64_t buffer_first_ = 0;  // record number of the buffer's first record; 0 = empty
  int64_t buffer_count_ = 0;  // whole records in the buffer
  // The batch batch_at read last, while the buffer still holds it: its first record (0 for
  // none) and how many whole records it has.
  int64_t batch_first_ = 0;
  int64_t batch_count_ = 0;
  int64_t next_;
};

// The work file's end marker: DEL then NUL.
BoardRecord work_end_record();
bool is_work_end(const BoardRecord& record);
// Lines of a work file: the records before the first end marker, or all whole records.
int32_t work_line_count(File& work_file);
// A work-file name: eight random capital letters and ".tmp", drawn again while a file of that
// name exists.
std::string draw_work_file_name();
// Where the work files' names are drawn from: seeded once a run.
struct WorkFileNames {
  std::mt19937 generator{std::random_device{}()};
};
// The name is one draw_work_file_name gives.
bool is_work_file_name(std::string_view name);
// Removes the work files in the data folder that no running node holds (an editor holds a lock
// on its own while it is open): those left by nodes that were killed or crashed. Anything else
// of such a name (a link, a folder) stays. Returns the names removed, in order.
std::vector<std::string> sweep_work_files();
// The work files sweep_work_files would remove now, in order; nothing is removed.
std::vector<std::string> stale_work_files();
