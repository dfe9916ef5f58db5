// The user data file and the login: one 77-byte record per caller (name, last board line read,
// password), found by name and created for a new caller under a lock on the whole file, the
// password set or checked with masked entry, and the sysop decided by record number.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

inline constexpr const char* user_file_name = "wscrib.dat";
inline constexpr int64_t user_record_size = 77;

#pragma pack(push, 1)
struct UserRecord {
  char name[64];      // upper case, NUL-terminated, at most 63 characters
  int32_t last_read;  // highest board line read; 0 = nothing yet (little-endian on file)
  char password[9];   // upper case, NUL-terminated, at most 8 characters; empty = none set
};
#pragma pack(pop)
static_assert(sizeof(UserRecord) == 77);
static_assert(offsetof(UserRecord, last_read) == 64);
static_assert(offsetof(UserRecord, password) == 68);
// The record is written as it lies in memory.
static_assert(std::endian::native == std::endian::little);

// The user data file and the caller's record, kept for the whole run.
struct UsersState {
  File file;
  // The file was not a whole number of records when the caller was looked up: a write was torn
  // or the file was cut. No record of it is then taken for the sysop's by its place, and a new
  // caller is not put where the first record was torn, or the next run would make that caller
  // the sysop.
  bool file_damaged = false;
  // On a 4-byte boundary: last_read (at offset 64) is then aligned and can be reached in place.
  alignas(int32_t) UserRecord record{};
  int32_t index = 0;  // the record's number in the file (from 1); 0 = none
};

// A name as a record holds it and as the door looks a caller up: upper case, cut to 63
// characters.
std::string user_record_name(std::string_view name);

// Identifies the caller: the name from the drop file or typed, the record found or created, the
// password checked or set as the mode asks, the sysop decided. Returns with a caller logged in,
// or ends the program (with exit code 1 when the caller's record could not be written).
//
// The sysop is the caller whose security level reaches the sysop level, the owner of the first
// record, or the sysop "SYSOP:" or the drop file names. The first record goes to whoever
// registers first only on a board of the door's own (a local session, the door's telnet, a
// modem it answers) with no sysop named; else it goes to the named sysop, and is kept for the
// sysop (the sysop's name, no password) when anyone else would take it. A sysop's account without
// a password opens for a password login only at the console.
void user_login();
// Writes the caller's record back at its place in the file and makes it durable; false when it
// did not all go in (errno says why). True when there is no record to write.
bool user_write_back();
// Reads the caller's record again from the file (another node may have changed it).
void user_read_again();

// A last-read mark on a board of `records` records: a mark beyond the board (it was cut back
// since) starts the caller again from the top, 0; any other stays as it is.
inline int32_t last_read_within(int32_t mark, int64_t records) {
  return int64_t{mark} - 1 > records ? 0 : mark;
}

// True when the user data file can be opened for reading and writing, so a board reset can be
// refused before anything is cut.
bool users_file_openable();
// Sets last_read to 0 in every record of the file (and in the caller's record in memory).
// False when the file cannot be opened.
bool users_clear_last_read();
