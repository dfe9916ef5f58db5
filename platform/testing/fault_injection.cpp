#include "platform/testing/fault_injection.h"

#include <cerrno>
#include <vector>

#include "platform/syscalls.h"

namespace {

constexpr int call_kinds = 6;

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
  int counts[call_kinds] = {};
  std::vector<Rule> rules;
};

State* state = nullptr;

int index_of(FaultCall call) { return static_cast<int>(call); }

// Counts this call and finds the rule that applies to it, if any.
const Rule* next_rule(FaultCall call) {
  const int number = ++state->counts[index_of(call)];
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

int faulty_open(const char* path, int flags, mode_t mode) {
  int result = 0;
  if (fails(next_rule(FaultCall::open), result)) return result;
  return state->saved.open(path, flags, mode);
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

int faulty_fdatasync(int fd) {
  int result = 0;
  if (fails(next_rule(FaultCall::fdatasync), result)) return result;
  return state->saved.fdatasync(fd);
}

int faulty_ftruncate(int fd, off_t length) {
  int result = 0;
  if (fails(next_rule(FaultCall::ftruncate), result)) return result;
  return state->saved.ftruncate(fd, length);
}

int faulty_fcntl_lock(int fd, int command, void* lock) {
  int result = 0;
  if (fails(next_rule(FaultCall::fcntl_lock), result)) return result;
  return state->saved.fcntl_lock(fd, command, lock);
}

}  // namespace

FaultInjection::FaultInjection() {
  // One injection at a time: a second would save the first one's table as the real one.
  state = new State;
  SyscallTable& table = syscalls();
  state->saved = table;
  table.open = faulty_open;
  table.write = faulty_write;
  table.pwrite = faulty_pwrite;
  table.fdatasync = faulty_fdatasync;
  table.ftruncate = faulty_ftruncate;
  table.fcntl_lock = faulty_fcntl_lock;
}

FaultInjection::~FaultInjection() {
  syscalls() = state->saved;
  delete state;
  state = nullptr;
}

void FaultInjection::fail(FaultCall call, int nth, int error, bool every_after) {
  state->rules.push_back(Rule{call, state->counts[index_of(call)] + nth, every_after, error, 0});
}

void FaultInjection::short_write(FaultCall call, int nth, std::size_t bytes) {
  state->rules.push_back(Rule{call, state->counts[index_of(call)] + nth, false, 0, bytes});
}

void FaultInjection::stop_at(FaultCall call, int nth, std::size_t bytes) {
  state->rules.push_back(Rule{call, state->counts[index_of(call)] + nth, false, 0, bytes, true});
}

int FaultInjection::count(FaultCall call) const { return state->counts[index_of(call)]; }
