#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

void (*exit_routine)() = nullptr;
void (*termination_routine)(const char*) = nullptr;

// The termination signal that came, 0 while none has.
volatile sig_atomic_t termination_requested = 0;
int signal_pipe[2] = {-1, -1};

// The handler only records the signal and wakes the wait; the program ends from normal code.
void on_termination_signal(int signal_number) {
  const int saved_errno = errno;
  termination_requested = signal_number;
  const char byte = 1;
  // Straight to the OS: a handler may make only async-signal-safe calls, and a test's fault
  // injection in the syscall table is none.
  if (signal_pipe[1] >= 0) {
    [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGTERM";
  }
}

void end_on_termination() {
  const int signal_number = termination_requested;
  if (signal_number == 0) return;
  char drain[64];
  while (signal_pipe[0] >= 0 && syscalls().read(signal_pipe[0], drain, sizeof drain) > 0) {
  }
  termination_requested = 0;
  if (termination_routine != nullptr) termination_routine(signal_name(signal_number));
  program_exit(1);
}

class SignalSource : public WaitSource {
 public:
  int wait_fd() const override { return signal_pipe[0]; }
  bool input_pending() override {
    end_on_termination();
    return false;
  }
  void on_ready(short) override { end_on_termination(); }
};

SignalSource signal_source;

}  // namespace

void program_exit(int code) { throw ProgramExit{code}; }

void set_exit_routine(void (*routine)()) { exit_routine = routine; }

void set_termination_routine(void (*routine)(const char*)) { termination_routine = routine; }

void run_exit_routine() {
  void (*routine)() = exit_routine;
  exit_routine = nullptr;
  if (routine != nullptr) routine();
}

void pause_seconds(int seconds) {
  Clock& clock = clock_source();
  const int64_t end = clock.wall_seconds() + seconds;
  // The system clock only shows whole seconds, so the pause looks at it every tenth of a second
  // to end close to the moment its second changes.
  constexpr int64_t slice_us = 100'000;
  while (clock.wall_seconds() < end) wait_until(clock.monotonic_us() + slice_us);
}

void install_termination_signals() {
  if (signal_pipe[0] < 0) {
    if (syscalls().pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      signal_pipe[0] = signal_pipe[1] = -1;
    }
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    sigaction(signal_number, &action, nullptr);
  }
  // A caller who has gone from a pipe or socket is carrier loss, seen by the write that fails;
  // the signal would end the program before it could say so.
  signal(SIGPIPE, SIG_IGN);
  // A file that may grow no further (a file-size limit) is a full disk, seen by the write that
  // fails with EFBIG; the signal would kill the node in the middle of an append.
  signal(SIGXFSZ, SIG_IGN);
  wait_source_add(&signal_source);
}

void keep_standard_descriptors_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (syscalls().fcntl(fd, F_GETFD, 0) >= 0) continue;
    // Descriptors are handed out lowest first, so the open lands on `fd`.
    const int null = syscalls().open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (null >= 0 && null != fd) syscalls().close(null);
  }
}
