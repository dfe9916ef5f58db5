// Random configuration files and drop files through the door's startup: it must neither crash
// nor overrun a field of the session record, it opens files for reading only, and nothing it
// opens lies outside the temporary folder the run works in.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "door/command_line.h"
#include "door/door_startup.h"
#include "door/fresh_door.h"
#include "door/session.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_serial.h"
#include "platform/testing/temp_dir.h"

namespace {

std::string folder;  // the temporary folder, with a trailing slash
int (*real_open)(const char*, int, mode_t) = nullptr;
ssize_t (*real_write)(int, const void*, std::size_t) = nullptr;

// The startup only reads. A path that leads out of the folder (the drop file's name is the
// configuration's to choose) is taken as a file that does not exist.
int guarded_open(const char* path, int flags, mode_t mode) {
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0) __builtin_trap();
  std::filesystem::path full(path);
  if (full.is_relative()) full = std::filesystem::path(folder) / full;
  const std::string normal = full.lexically_normal().string();
  if (normal.compare(0, folder.size(), folder) != 0) {
    errno = ENOENT;
    return -1;
  }
  return real_open(path, flags, mode);
}

// Nothing is written but what the sysop is told on standard error.
ssize_t standard_error_only(int fd, const void* data, std::size_t length) {
  if (fd != STDERR_FILENO) __builtin_trap();
  return real_write(fd, data, length);
}
ssize_t no_pwrite(int, const void*, std::size_t, off_t) { __builtin_trap(); }
int no_ftruncate(int, off_t) { __builtin_trap(); }

template <std::size_t N>
void expect_terminated(const char (&field)[N]) {
  if (strnlen(field, N) >= N) __builtin_trap();
}

void check_fields() {
  expect_terminated(session.door.config_path);
  expect_terminated(session.door.answer_string);
  expect_terminated(session.door.init_string);
  expect_terminated(session.door.hot_keys);
  expect_terminated(session.door.status_text);
  expect_terminated(session.door.bbs_name);
  expect_terminated(session.door.sysop_name);
  expect_terminated(session.door.speed_text);
  expect_terminated(session.door.params);
  expect_terminated(session.door.user_name);
  expect_terminated(session.door.user_location);
  expect_terminated(session.door.crlf);
  expect_terminated(session.door.time_text);
  expect_terminated(session.door.scratch_text);
}

// A Hayes modem that says OK and rings at once, and connects when answered.
std::string cooperative_modem(std::string_view written) {
  if (written == "\r\n") return "OK\r\nRING\r\n";
  if (written == "\r") return "CONNECT 2400\r\n";
  return "";
}

}  // namespace

// Input: one byte of options (bits 0-1: command line; bit 2: the configuration names the drop
// file), two bytes of configuration length, the configuration, then the drop file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static FakeClock clock;
  static TempDir dir;
  if (size < 3) return 0;
  const uint8_t options = data[0];
  std::size_t config_length = static_cast<std::size_t>(data[1]) | std::size_t{data[2]} << 8;
  data += 3;
  size -= 3;
  if (config_length > size) config_length = size;
  std::string config(reinterpret_cast<const char*>(data), config_length);
  const std::string drop(reinterpret_cast<const char*>(data) + config_length, size - config_length);
  if ((options & 4) != 0) config = "DORINFO:DORINFO1.DEF\n" + config;

  folder = dir.path() + "/";
  dir.write_file("door.cfg", config);
  dir.write_file("DORINFO1.DEF", drop);

  fresh_door();
  tick_timer_hook(0);
  session.reset();
  FakeSerialLine line;
  line.set_responder(cooperative_modem);

  std::vector<std::string> words{"wallscrib"};
  switch (options & 3) {
    case 1:
      words.emplace_back("/local");
      break;
    case 2:
      words.emplace_back("/wfc");
      break;
    default:
      break;
  }
  words.emplace_back("door.cfg");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SyscallTable& table = syscalls();
  real_open = table.open;
  real_write = table.write;
  table.open = guarded_open;
  table.write = standard_error_only;
  table.pwrite = no_pwrite;
  table.ftruncate = no_ftruncate;
  bool ready = false;
  try {
    ready = door_startup(parse_command_line(static_cast<int>(words.size()), argv.data())) == 0;
  } catch (const ProgramExit&) {
  }
  check_fields();
  if (ready) {
    if (session.door.online != 1) __builtin_trap();
    // A session runs on a port or locally, never on port 0 with a port open.
    if ((session.door.com_port == 0) != (session.door.local == 1)) __builtin_trap();
    if (session.door.com_port < 0 || session.door.com_port > 4) __builtin_trap();
    if (session.door.local == 0 && !line.is_open()) __builtin_trap();
  }
  try {
    run_exit_routine();
  } catch (const ProgramExit&) {
  }
  syscalls_reset();
  if (line.is_open()) __builtin_trap();
  set_exit_routine(nullptr);
  tick_timer_hook(0);
  session.reset();

  // Nothing but the two files the run was given.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  if (entries != 2) __builtin_trap();
  return 0;
}
