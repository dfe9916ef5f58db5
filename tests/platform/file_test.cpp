#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/syscalls.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/temp_dir.h"

namespace {

// Puts the real syscall table back however the test ends.
struct SyscallTableGuard {
  ~SyscallTableGuard() { syscalls_reset(); }
};

// Counts the file's reads through the syscall table while it lives.
class PreadCounter {
 public:
  PreadCounter() {
    counter_ = &reads;
    real_pread_ = syscalls().pread;
    syscalls().pread = [](int fd, void* data, std::size_t length, off_t offset) {
      ++*counter_;
      return real_pread_(fd, data, length, offset);
    };
  }
  int reads = 0;

 private:
  SyscallTableGuard guard_;
  static inline int* counter_ = nullptr;
  static inline ssize_t (*real_pread_)(int, void*, std::size_t, off_t) = nullptr;
};

std::vector<std::string> all_lines(File& file, std::size_t max_chars) {
  std::vector<std::string> lines;
  std::string line;
  while (file.read_line(line, max_chars)) lines.push_back(line);
  return lines;
}

struct LineCase {
  const char* name;
  std::string content;
  std::size_t max_chars;
  std::vector<std::string> lines;
};

class ReadLineTest : public ::testing::TestWithParam<LineCase> {
 protected:
  TempDir dir;
};

TEST_P(ReadLineTest, ComesInFgetsPieces) {
  const LineCase& c = GetParam();
  dir.write_file("text.txt", c.content);
  File file;
  ASSERT_TRUE(file.open("text.txt", OpenMode::read));
  EXPECT_EQ(all_lines(file, c.max_chars), c.lines);
  std::string line = "left over";
  EXPECT_FALSE(file.read_line(line, c.max_chars));
  EXPECT_EQ(line, "");
}

const std::string long_line = std::string(5000, 'x') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    ::testing::Values(LineCase{"Empty", "", 80, {}},
                      LineCase{"Lines", "one\ntwo\n", 80, {"one\n", "two\n"}},
                      LineCase{"CrLfKept", "one\r\ntwo\r\n", 80, {"one\r\n", "two\r\n"}},
                      LineCase{"NoLastLineFeed", "one\ntwo", 80, {"one\n", "two"}},
                      LineCase{"BlankLines", "\n\na\n", 80, {"\n", "\n", "a\n"}},
                      LineCase{"LongLineInPieces", "abcdefghij\n", 4, {"abcd", "efgh", "ij\n"}},
                      LineCase{"LineFeedJustFits", "abcd\nef\n", 5, {"abcd\n", "ef\n"}},
                      LineCase{"LineFeedOneOver", "abcd\n", 4, {"abcd", "\n"}},
                      LineCase{"SingleCharacters", "ab\n", 1, {"a", "b", "\n"}},
                      LineCase{"AcrossReadAhead",
                               long_line + "end\n",
                               4096,
                               {std::string(4096, 'x'), std::string(904, 'x') + "\n", "end\n"}},
                      LineCase{
                          "ZeroBytes", std::string("a\0b\n", 4), 80, {std::string("a\0b\n", 4)}}),
    [](const ::testing::TestParamInfo<LineCase>& param_info) { return param_info.param.name; });

TEST(FileTest, ReadLineReadsAheadInsteadOfByteByByte) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 200; ++i) content += "line " + std::to_string(i) + "\n";
  dir.write_file("text.txt", content);
  File file;
  ASSERT_TRUE(file.open("text.txt", OpenMode::read));
  PreadCounter counter;
  EXPECT_EQ(all_lines(file, 80).size(), 200u);
  EXPECT_LE(counter.reads, 3);
}

// The pieces fgets would give: up to `max_chars` characters, up to and including a LF.
std::vector<std::string> fgets_pieces(const std::string& content, std::size_t max_chars) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t newline = content.find('\n', at);
    const std::size_t line_end = newline == std::string::npos ? content.size() : newline + 1;
    const std::size_t take = std::min(max_chars, line_end - at);
    pieces.push_back(content.substr(at, take));
    at += take;
  }
  return pieces;
}

TEST(FileTest, ALongTextIsReadInLargePiecesAndComesInFgetsPieces) {
  TempDir dir;
  // Generated lines of every length around the pieces and the reads, some longer than a piece.
  std::string content;
  uint32_t state = 7;
  while (content.size() < 400'000) {
    state = state * 1664525u + 1013904223u;
    const std::size_t length = (state >> 8) % (state % 5 == 0 ? 900 : 120);
    content += std::string(length, static_cast<char>('a' + state % 26));
    content += state % 3 == 0 ? "\r\n" : "\n";
  }
  dir.write_file("text.txt", content);
  PreadCounter counter;
  for (const std::size_t max_chars : {std::size_t{1}, std::size_t{79}, std::size_t{398}}) {
    SCOPED_TRACE(max_chars);
    File file;
    ASSERT_TRUE(file.open("text.txt", OpenMode::read));
    counter.reads = 0;
    EXPECT_EQ(all_lines(file, max_chars), fgets_pieces(content, max_chars));
    // Reads of 4 kB would be 98; the pieces grow to 64 kB.
    EXPECT_LE(counter.reads, 16);
  }
}

// Lines read now from the read-ahead and now by read_line come out as read_line alone gives
// them, wherever the reads fall.
TEST(FileTest, TakingFromTheReadAheadGoesOnWhereReadLineWouldHave) {
  TempDir dir;
  std::string content;
  for (std::size_t i = 0; content.size() < 200'000; ++i) content += std::string(i % 97, 'x') + "\n";
  dir.write_file("text.txt", content);
  File file;
  ASSERT_TRUE(file.open("text.txt", OpenMode::read));
  EXPECT_EQ(file.read_ahead(), "");
  std::string seen;
  std::string line;
  for (int turn = 0; file.read_line(line, 80); ++turn) {
    seen += line;
    const std::string_view ahead = file.read_ahead();
    // Every other turn takes what the read-ahead holds up to its last LF, with no copy.
    const std::size_t last = ahead.rfind('\n');
    if (turn % 2 == 1 && last != std::string_view::npos) {
      seen += ahead.substr(0, last + 1);
      file.take_read_ahead(last + 1);
    }
  }
  EXPECT_TRUE(seen == content);
  EXPECT_EQ(file.read_ahead(), "");
}

TEST(FileTest, RewindStartsOverAfterTheEnd) {
  TempDir dir;
  dir.write_file("text.txt", "a\nb\n");
  File file;
  ASSERT_TRUE(file.open("text.txt", OpenMode::read));
  EXPECT_EQ(all_lines(file, 80).size(), 2u);
  file.rewind();
  EXPECT_EQ(all_lines(file, 80), (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(FileTest, LineReadingIsNotDisturbedByRecordsAndSize) {
  TempDir dir;
  dir.write_file("text.txt", "first\nsecond\n");
  File file;
  ASSERT_TRUE(file.open("text.txt", OpenMode::read_write));
  std::string line;
  ASSERT_TRUE(file.read_line(line, 80));
  EXPECT_EQ(file.size(), 13);
  char byte = 0;
  EXPECT_EQ(file.read_at(&byte, 1, 0), 1);
  ASSERT_TRUE(file.append("third\n", 6));
  ASSERT_TRUE(file.read_line(line, 80));
  EXPECT_EQ(line, "second\n");
}

TEST(FileTest, OpenModes) {
  TempDir dir;
  File file;
  EXPECT_FALSE(file.open("missing", OpenMode::read));
  EXPECT_FALSE(file.open("missing", OpenMode::read_write));
  EXPECT_FALSE(file.is_open());

  ASSERT_TRUE(file.open("made", OpenMode::create, 0600));
  ASSERT_TRUE(file.append("12345", 5));
  file.close();
  EXPECT_EQ(dir.read_file("made"), "12345");

  ASSERT_TRUE(file.open("made", OpenMode::append));
  ASSERT_TRUE(file.append("67", 2));
  EXPECT_EQ(file.size(), 7);
  // A positioned write in append mode still lands where it is told to.
  ASSERT_TRUE(file.write_at("A", 1, 0));
  file.close();
  EXPECT_EQ(dir.read_file("made"), "A234567");

  ASSERT_TRUE(file.open("made", OpenMode::create));
  EXPECT_EQ(file.size(), 0);
  file.close();

  EXPECT_FALSE(file.open("made", OpenMode::create_new));
  ASSERT_TRUE(file.open("fresh", OpenMode::create_new, 0600));
  file.close();
  struct stat info {};
  ASSERT_EQ(stat("fresh", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(file.open("new_append", OpenMode::append));
  EXPECT_TRUE(file_exists("new_append"));
}

TEST(FileTest, ARegularOpenTakesOnlyARegularFileOfThatName) {
  TempDir dir;
  dir.write_file("outside", "kept");
  ASSERT_EQ(symlink("outside", "link"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  ASSERT_EQ(mkdir("folder", 0700), 0);
  struct Case {
    const char* name;
    const char* kind;
  };
  const Case refused[] = {{.name = "link", .kind = "is a symbolic link"},
                          {.name = "dangling", .kind = "is a symbolic link"},
                          {.name = "pipe", .kind = "is not a regular file"},
                          {.name = "folder", .kind = "is a folder"}};
  for (const Case& c : refused) {
    for (const OpenMode mode : {OpenMode::read, OpenMode::read_write, OpenMode::append}) {
      File file;
      EXPECT_FALSE(file.open_regular(c.name, mode)) << c.name;
      EXPECT_FALSE(file.is_open());
    }
    EXPECT_EQ(wrong_kind_of_file(c.name), c.kind);
  }
  EXPECT_EQ(dir.read_file("outside"), "kept");
  EXPECT_FALSE(file_exists("nowhere"));

  File file;
  ASSERT_TRUE(file.open_regular("outside", OpenMode::append));
  EXPECT_TRUE(file.append("!", 1));
  file.close();
  EXPECT_EQ(dir.read_file("outside"), "kept!");
  ASSERT_TRUE(file.open_regular("made", OpenMode::append));
  EXPECT_EQ(wrong_kind_of_file("outside"), "");
  EXPECT_EQ(wrong_kind_of_file("missing"), "");
}

// A file that opens but can not be looked at is refused with the system's reason, not taken for a
// file of another kind, and its descriptor is not kept.
TEST(FileTest, ARegularOpenThatCanNotLookAtTheFileKeepsTheSystemsReason) {
  TempDir dir;
  dir.write_file("board", "kept");
  FaultInjection faults;
  faults.fail(FaultCall::fstat, 1, EIO);
  File file;
  errno = 0;
  EXPECT_FALSE(file.open_regular("board", OpenMode::read_write));
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(wrong_kind_of_file("board"), "");
  EXPECT_EQ(faults.count(FaultCall::open), 1);
  EXPECT_TRUE(file.open_regular("board", OpenMode::read_write));
}

TEST(FileTest, OpensAreClosedOnExec) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.open("f", OpenMode::create));
  EXPECT_NE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(FileTest, RecordsAtOffsets) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.open("records", OpenMode::create));
  char record[80];
  for (int n = 0; n < 3; ++n) {
    std::memset(record, 'a' + n, sizeof record);
    ASSERT_TRUE(file.write_at(record, sizeof record, n * 80));
  }
  EXPECT_EQ(file.size(), 240);
  std::memset(record, 'Z', sizeof record);
  ASSERT_TRUE(file.write_at(record, sizeof record, 80));
  char back[80];
  ASSERT_EQ(file.read_at(back, sizeof back, 80), 80);
  EXPECT_EQ(std::string(back, 80), std::string(80, 'Z'));
  ASSERT_EQ(file.read_at(back, sizeof back, 160), 80);
  EXPECT_EQ(back[0], 'c');
  EXPECT_EQ(file.read_at(back, sizeof back, 200), 40);
  EXPECT_EQ(file.read_at(back, sizeof back, 240), 0);
  EXPECT_EQ(file.read_at(back, sizeof back, -1), -1);

  ASSERT_TRUE(file.truncate(80));
  EXPECT_EQ(file.size(), 80);
  EXPECT_TRUE(file.flush_to_disk());
}

TEST(FileTest, MovedFileKeepsItsDescriptor) {
  TempDir dir;
  File first;
  ASSERT_TRUE(first.open("f", OpenMode::create));
  const int fd = first.fd();
  File second(std::move(first));
  EXPECT_FALSE(first.is_open());
  EXPECT_EQ(second.fd(), fd);
  File third;
  third = std::move(second);
  EXPECT_EQ(third.fd(), fd);
  EXPECT_TRUE(third.append("x", 1));
}

TEST(FileTest, ClosedFileRefusesEverything) {
  File file;
  char byte = 0;
  std::string line;
  EXPECT_FALSE(file.read_line(line, 80));
  EXPECT_EQ(file.read_at(&byte, 1, 0), -1);
  EXPECT_FALSE(file.write_at(&byte, 1, 0));
  EXPECT_FALSE(file.append(&byte, 1));
  EXPECT_EQ(file.size(), -1);
  EXPECT_FALSE(file.flush_to_disk());
  EXPECT_FALSE(file.truncate(0));
  EXPECT_FALSE(file.try_lock(0, 0));
}

TEST(FileTest, ExistsAndRemove) {
  TempDir dir;
  EXPECT_FALSE(file_exists("x"));
  dir.write_file("x", "1");
  EXPECT_TRUE(file_exists("x"));
  EXPECT_TRUE(file_remove("x"));
  EXPECT_FALSE(file_exists("x"));
  EXPECT_FALSE(file_remove("x"));
}

TEST(FileTest, StillAtTellsWhetherTheNameStillNamesTheOpenFile) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.open("work", OpenMode::create_new, 0600));
  EXPECT_TRUE(file.still_at("work"));
  ASSERT_EQ(symlink("work", "link"), 0);
  EXPECT_FALSE(file.still_at("link"));  // the link is not the file, though it leads there
  ASSERT_TRUE(file_remove("work"));
  EXPECT_FALSE(file.still_at("work"));
  dir.write_file("work", "another file of the same name");
  EXPECT_FALSE(file.still_at("work"));
  file.close();
  EXPECT_FALSE(file.still_at("work"));
}

TEST(FileLockTest, OnlyAFileNobodyHoldsALockOnIsRemoved) {
  TempDir dir;
  dir.write_file("unheld", "left by a node that ended");
  dir.write_file("held", "a running node's");
  dir.write_file("held in part", std::string(400, 'x'));
  dir.write_file("target", "not ours to touch");
  ASSERT_EQ(symlink("target", "link"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  ASSERT_EQ(mkdir("folder", 0700), 0);
  File holder, part_holder;
  ASSERT_TRUE(holder.open("held", OpenMode::read_write));
  ASSERT_TRUE(holder.try_lock(0, 0));
  ASSERT_TRUE(part_holder.open("held in part", OpenMode::read_write));
  ASSERT_TRUE(part_holder.try_lock(160, 80));

  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {.name = "unheld", .removed = true},        {.name = "held", .removed = false},
      {.name = "held in part", .removed = false}, {.name = "link", .removed = false},
      {.name = "dangling", .removed = false},     {.name = "pipe", .removed = false},
      {.name = "folder", .removed = false},       {.name = "missing", .removed = false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_unheld_file(c.name), c.removed) << c.name;
    struct stat info {};
    EXPECT_EQ(lstat(c.name, &info) != 0, c.removed || std::string(c.name) == "missing") << c.name;
  }
  // The link's target is neither removed nor changed, nor left locked.
  EXPECT_EQ(dir.read_file("target"), "not ours to touch");
  File target;
  ASSERT_TRUE(target.open("target", OpenMode::read_write));
  EXPECT_TRUE(target.try_lock(0, 0));
  // The holder's lock is untouched by the test: another try still finds it held.
  EXPECT_FALSE(remove_unheld_file("held"));
  holder.close();
  EXPECT_TRUE(remove_unheld_file("held"));
}

TEST(FileLockTest, LocksBelongToTheOpenFile) {
  TempDir dir;
  dir.write_file("board", std::string(400, 'b'));
  File first, second;
  ASSERT_TRUE(first.open("board", OpenMode::read_write));
  ASSERT_TRUE(second.open("board", OpenMode::read_write));

  ASSERT_TRUE(first.try_lock(0, 0));
  EXPECT_FALSE(second.try_lock(0, 0));
  // Zero length reaches to the end of any possible file, far past its present end.
  EXPECT_FALSE(second.try_lock(1'000'000'000, 160));

  // Closing some other descriptor of the same file keeps the lock (a classic lock would go).
  {
    const int other = ::open("board", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ::close(other);
  }
  File third;
  ASSERT_TRUE(third.open("board", OpenMode::read));
  third.close();
  EXPECT_FALSE(second.try_lock(0, 0));

  ASSERT_TRUE(first.unlock(0, 0));
  EXPECT_TRUE(second.try_lock(0, 0));
  EXPECT_FALSE(first.try_lock(0, 0));
  second.close();  // closing the file gives its lock up
  EXPECT_TRUE(first.try_lock(0, 0));
}

TEST(FileLockTest, RangesThatDoNotOverlapAreIndependent) {
  TempDir dir;
  dir.write_file("board", "");
  File first, second;
  ASSERT_TRUE(first.open("board", OpenMode::read_write));
  ASSERT_TRUE(second.open("board", OpenMode::read_write));
  ASSERT_TRUE(first.try_lock(0, 160));
  EXPECT_TRUE(second.try_lock(160, 160));
  EXPECT_FALSE(second.try_lock(159, 2));
  EXPECT_FALSE(first.try_lock(-1, 10));
}

TEST(FaultInjectionTest, FailsTheNthCall) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.open("f", OpenMode::create));
  FaultInjection faults;
  faults.fail(FaultCall::pwrite, 2, ENOSPC);
  EXPECT_TRUE(file.write_at("a", 1, 0));
  errno = 0;
  EXPECT_FALSE(file.write_at("b", 1, 1));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(file.write_at("c", 1, 1));
  EXPECT_EQ(faults.count(FaultCall::pwrite), 3);
  file.close();
  EXPECT_EQ(dir.read_file("f"), "ac");
}

TEST(FaultInjectionTest, EveryAfterKeepsFailing) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.open("f", OpenMode::create));
  FaultInjection faults;
  faults.fail(FaultCall::fdatasync, 1, EIO, true);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(file.flush_to_disk());
  EXPECT_EQ(faults.count(FaultCall::fdatasync), 3);
}

TEST(FaultInjectionTest, ShortWriteIsCompletedAndAFullDiskIsNot) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.open("f", OpenMode::create));
  {
    FaultInjection faults;
    faults.short_write(FaultCall::pwrite, 1, 3);
    EXPECT_TRUE(file.write_at("abcdefgh", 8, 0));
    EXPECT_EQ(faults.count(FaultCall::pwrite), 2);
  }
  EXPECT_EQ(dir.read_file("f"), "abcdefgh");
  {
    FaultInjection faults;
    faults.short_write(FaultCall::pwrite, 1, 3);
    faults.fail(FaultCall::pwrite, 2, ENOSPC);
    EXPECT_FALSE(file.append("12345678", 8));
  }
  EXPECT_EQ(dir.read_file("f"), "abcdefgh123");
}

TEST(FaultInjectionTest, OpenLockAndTruncateFaults) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.open("f", OpenMode::create));
  {
    FaultInjection faults;
    faults.fail(FaultCall::open, 1, EMFILE);
    faults.fail(FaultCall::fcntl_lock, 1, EAGAIN);
    faults.fail(FaultCall::ftruncate, 1, EIO);
    File other;
    EXPECT_FALSE(other.open("f", OpenMode::read));
    EXPECT_TRUE(other.open("f", OpenMode::read));
    EXPECT_FALSE(file.try_lock(0, 0));
    EXPECT_TRUE(file.try_lock(0, 0));
    EXPECT_FALSE(file.truncate(0));
  }
  // Undone with the injection.
  EXPECT_TRUE(file.truncate(0));
}

}  // namespace
