#include "platform/testing/fault_injection.h"

#include <cerrno>
#include <map>
#include <vector>

#include "platform/syscalls.h"

namespace {

struct Rule {
  FaultCall call;
  int nth;           // call number (counted from installation) it applies to
  bool every_after;  // and every later one
  int error;         // 0 for a short write or a stop
  std::size_t bytes;
  bool stops = false;
};

struct State {
  SyscallTable saved{};
  std::map<FaultCall, int> counts;
  std::vector<Rule> rules;
};

State* state = nullptr;

// Counts this call and finds the rule that applies to it, if any.
const Rule* next_rule(FaultCall call) {
  const int number = ++state->counts[call];
  for (const Rule& rule : state->rules) {
    if (rule.call != call) continue;
    if (rule.nth == number || (rule.every_after && number > rule.nth)) return &rule;
  }
  return nullptr;
}

template <typename Result>
bool fails(const Rule* rule, Result& result) {
  if (rule != nullptr && rule->stops) throw ProcessStopped{};
  if (rule == nullptr || rule->error == 0) return false;
  errno = rule->error;
  result = -1;
  return true;
}

std::size_t limited(const Rule* rule, std::size_t length) {
  if (rule != nullptr && rule->error == 0 && rule->bytes < length) return rule->bytes;
  return length;
}

// A write the process stops in: the bytes it got to, then the stop.
template <typename Write>
void stop_inside(const Rule* rule, std::size_t length, Write write) {
  if (rule == nullptr || !rule->stops) return;
  if (rule->bytes > 0) write(rule->bytes < length ? rule->bytes : length);
  throw ProcessStopped{};
}

ssize_t faulty_write(int fd, const void* data, std::size_t length) {
  const Rule* rule = next_rule(FaultCall::write);
  stop_inside(rule, length, [&](std::size_t part) { state->saved.write(fd, data, part); });
  ssize_t result = 0;
  if (fails(rule, result)) return result;
  return state->saved.write(fd, data, limited(rule, length));
}

ssize_t faulty_pwrite(int fd, const void* data, std::size_t length, off_t offset) {
  const Rule* rule = next_rule(FaultCall::pwrite);
  stop_inside(rule, length, [&](std::size_t part) { state->saved.pwrite(fd, data, part, offset); });
  ssize_t result = 0;
  if (fails(rule, result)) return result;
  return state->saved.pwrite(fd, data, limited(rule, length), offset);
}

// Any other entry of the table: the call fails, stops the process, or is made.
template <auto entry>
struct Faulty;

template <typename Result, typename... Args, Result (*SyscallTable::*entry)(Args...)>
struct Faulty<entry> {
  template <FaultCall call, Result failed>
  static Result call_through(Args... args) {
    const Rule* rule = next_rule(call);
    if (rule != nullptr && rule->stops) throw ProcessStopped{};
    if (rule != nullptr && rule->error != 0) {
      errno = rule->error;
      return failed;
    }
    return (state->saved.*entry)(args...);
  }
  template <FaultCall call, Result failed>
  static void install(SyscallTable& table) {
    table.*entry = call_through<call, failed>;
  }
};

}  // namespace

FaultInjection::FaultInjection() {
  // One injection at a time: a second would save the first one's table as the real one.
  state = new State;
  SyscallTable& table = syscalls();
  state->saved = table;
  table.write = faulty_write;
  table.pwrite = faulty_pwrite;
  Faulty<&SyscallTable::fdatasync>::install<FaultCall::fdatasync, -1>(table);
  Faulty<&SyscallTable::ftruncate>::install<FaultCall::ftruncate, -1>(table);
  Faulty<&SyscallTable::open>::install<FaultCall::open, -1>(table);
  Faulty<&SyscallTable::fcntl_lock>::install<FaultCall::fcntl_lock, -1>(table);
  Faulty<&SyscallTable::read>::install<FaultCall::read, -1>(table);
  Faulty<&SyscallTable::pread>::install<FaultCall::pread, -1>(table);
  Faulty<&SyscallTable::lseek>::install<FaultCall::lseek, -1>(table);
  Faulty<&SyscallTable::unlink>::install<FaultCall::unlink, -1>(table);
  Faulty<&SyscallTable::rename>::install<FaultCall::rename, -1>(table);
  Faulty<&SyscallTable::mkdir>::install<FaultCall::mkdir, -1>(table);
  Faulty<&SyscallTable::fstat>::install<FaultCall::fstat, -1>(table);
  Faulty<&SyscallTable::lstat>::install<FaultCall::lstat, -1>(table);
  Faulty<&SyscallTable::stat>::install<FaultCall::stat, -1>(table);
  Faulty<&SyscallTable::access>::install<FaultCall::access, -1>(table);
  Faulty<&SyscallTable::readlink>::install<FaultCall::readlink, -1>(table);
  Faulty<&SyscallTable::opendir>::install<FaultCall::opendir, nullptr>(table);
  Faulty<&SyscallTable::readdir>::install<FaultCall::readdir, nullptr>(table);
  Faulty<&SyscallTable::fcntl>::install<FaultCall::fcntl, -1>(table);
  Faulty<&SyscallTable::flock>::install<FaultCall::flock, -1>(table);
  Faulty<&SyscallTable::pipe2>::install<FaultCall::pipe2, -1>(table);
  Faulty<&SyscallTable::isatty>::install<FaultCall::isatty, 0>(table);
  Faulty<&SyscallTable::tcgetattr>::install<FaultCall::tcgetattr, -1>(table);
  Faulty<&SyscallTable::tcsetattr>::install<FaultCall::tcsetattr, -1>(table);
  Faulty<&SyscallTable::tcflush>::install<FaultCall::tcflush, -1>(table);
  Faulty<&SyscallTable::ioctl>::install<FaultCall::ioctl, -1>(table);
  Faulty<&SyscallTable::socket>::install<FaultCall::socket, -1>(table);
  Faulty<&SyscallTable::bind>::install<FaultCall::bind, -1>(table);
  Faulty<&SyscallTable::listen>::install<FaultCall::listen, -1>(table);
  Faulty<&SyscallTable::accept4>::install<FaultCall::accept4, -1>(table);
  Faulty<&SyscallTable::connect>::install<FaultCall::connect, -1>(table);
  Faulty<&SyscallTable::send>::install<FaultCall::send, -1>(table);
  Faulty<&SyscallTable::recv>::install<FaultCall::recv, -1>(table);
  Faulty<&SyscallTable::getsockopt>::install<FaultCall::getsockopt, -1>(table);
  Faulty<&SyscallTable::setsockopt>::install<FaultCall::setsockopt, -1>(table);
  Faulty<&SyscallTable::getpeername>::install<FaultCall::getpeername, -1>(table);
  Faulty<&SyscallTable::shutdown>::install<FaultCall::shutdown, -1>(table);
  Faulty<&SyscallTable::poll>::install<FaultCall::poll, -1>(table);
}

FaultInjection::~FaultInjection() {
  syscalls() = state->saved;
  delete state;
  state = nullptr;
}

void FaultInjection::fail(FaultCall call, int nth, int error, bool every_after) {
  state->rules.push_back(Rule{call, state->counts[call] + nth, every_after, error, 0});
}

void FaultInjection::short_write(FaultCall call, int nth, std::size_t bytes) {
  state->rules.push_back(Rule{call, state->counts[call] + nth, false, 0, bytes});
}

void FaultInjection::stop_at(FaultCall call, int nth, std::size_t bytes) {
  state->rules.push_back(Rule{call, state->counts[call] + nth, false, 0, bytes, true});
}

int FaultInjection::count(FaultCall call) const {
  const auto found = state->counts.find(call);
  return found == state->counts.end() ? 0 : found->second;
}
