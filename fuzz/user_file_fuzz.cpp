// Random bytes as the user data file: the login's lookup of a caller's name, the registration
// that follows and the clearing of every last-read line must neither crash nor write anywhere
// but at whole records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board_session.h"
#include "board/fresh_board.h"
#include "board/users.h"
#include "door/session.h"
#include "door/text_util.h"
#include "platform/process.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static FakeClock clock;
  static TempDir dir;
  // The first byte gives the length of the caller's name, taken from the bytes after it; the
  // rest is the file.
  std::size_t name_length = size > 0 ? data[0] % 72u : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  if (name_length > size) name_length = size;
  std::string name(reinterpret_cast<const char*>(data), name_length);
  const std::string file(reinterpret_cast<const char*>(data) + name_length, size - name_length);

  fresh_board();
  session.door.online = 1;
  session.door.local = 1;
  set_text(session.door.user_name, name);
  // A name that holds nothing would be asked for at the keyboard.
  if (session.door.user_name[0] == '\0') set_text(session.door.user_name, "X");
  dir.write_file(user_file_name, file);
  try {
    user_login();
  } catch (const ProgramExit&) {
  }
  const std::size_t after = dir.read_file(user_file_name).size();
  const std::size_t whole = file.size() / 77 * 77;
  // A file holding only a torn first record leaves the caller unregistered and is not written:
  // a caller put there would be the sysop by the first record next time.
  const bool only_torn_first = !file.empty() && whole == 0;
  if (only_torn_first ? board_session.users.index != 0 || after != file.size()
                      : board_session.users.index < 1)
    __builtin_trap();
  if (after != file.size() && after != whole + 77) __builtin_trap();
  users_clear_last_read();
  if (dir.read_file(user_file_name).size() != after) __builtin_trap();
  board_session.users = UsersState{};
  return 0;
}
