#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace {

#pragma pack(push, 1)
struct Pair {
  char tag[3];
  char value[2];
};
#pragma pack(pop)
static_assert(sizeof(Pair) == 5);

Pair pair(const char* tag, const char* value) {
  Pair record{};
  std::copy_n(tag, 3, record.tag);
  std::copy_n(value, 2, record.value);
  return record;
}

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFile<Pair>& records_of(const std::string& content) {
    file.close();
    dir.write_file("records.dat", content);
    EXPECT_TRUE(file.open("records.dat", OpenMode::read_write));
    return records;
  }

  TempDir dir;
  File file;
  RecordFile<Pair> records{file};
};

TEST_F(RecordFileTest, OnlyWholeRecordsCount) {
  const struct {
    std::size_t size;
    int64_t count;
    bool torn;
  } cases[] = {{0, 0, false}, {4, 0, true}, {5, 1, false}, {6, 1, true}, {15, 3, false}};
  for (const auto& c : cases) {
    RecordFile<Pair>& file_records = records_of(std::string(c.size, 'x'));
    EXPECT_EQ(file_records.count(), c.count) << c.size;
    EXPECT_EQ(file_records.torn(), c.torn) << c.size;
  }
  File closed;
  EXPECT_EQ(RecordFile<Pair>(closed).count(), 0);
  EXPECT_FALSE(RecordFile<Pair>(closed).torn());
}

TEST_F(RecordFileTest, ReadsRecordsByNumberFromOne) {
  RecordFile<Pair>& file_records = records_of("ONE11TWO22TH");
  Pair record{};
  ASSERT_TRUE(file_records.read(2, record));
  EXPECT_EQ(std::string(record.tag, 3), "TWO");
  EXPECT_EQ(std::string(record.value, 2), "22");
  EXPECT_FALSE(file_records.read(3, record));  // the 2-byte tail is not a record
  EXPECT_FALSE(file_records.read(0, record));
  EXPECT_FALSE(file_records.read(-1, record));
}

TEST_F(RecordFileTest, WritesRecordsAtTheirPlaces) {
  RecordFile<Pair>& file_records = records_of("ONE11TWO22");
  ASSERT_TRUE(file_records.write(2, pair("two", "xx")));
  const Pair more[2] = {pair("AAA", "aa"), pair("BBB", "bb")};
  ASSERT_TRUE(file_records.write(3, more, 2));
  EXPECT_FALSE(file_records.write(0, pair("NUL", "00")));
  EXPECT_EQ(dir.read_file("records.dat"), "ONE11twoxxAAAaaBBBbb");
}

TEST_F(RecordFileTest, WritesAPartOfARecordAlone) {
  RecordFile<Pair>& file_records = records_of("ONE11TWO22");
  ASSERT_TRUE(file_records.write_part(2, offsetof(Pair, value), "99", 2));
  EXPECT_FALSE(file_records.write_part(1, offsetof(Pair, value), "999", 3));  // past the record
  EXPECT_FALSE(file_records.write_part(0, 0, "X", 1));
  EXPECT_EQ(dir.read_file("records.dat"), "ONE11TWO99");
}

TEST_F(RecordFileTest, KeepsTheFirstRecords) {
  RecordFile<Pair>& file_records = records_of("ONE11TWO22TH");
  ASSERT_TRUE(file_records.keep(1));
  EXPECT_EQ(dir.read_file("records.dat"), "ONE11");
}

TEST_F(RecordFileTest, ALockIsHeldWhileItsGuardLives) {
  records_of("ONE11");
  File other;
  ASSERT_TRUE(other.open("records.dat", OpenMode::read_write));
  {
    FileLock lock(file, 0, 0);
    EXPECT_FALSE(lock.held());
    ASSERT_TRUE(lock.try_take());
    EXPECT_TRUE(lock.try_take());  // taken once, held on
    EXPECT_FALSE(other.try_lock(0, 0));
    FileLock refused(other, 0, 0);
    EXPECT_FALSE(refused.try_take());
  }
  EXPECT_TRUE(other.try_lock(0, 0));
}

}  // namespace
