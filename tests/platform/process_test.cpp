#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"
#include "platform/wait.h"

namespace {

int exit_code_of(void (*body)()) {
  try {
    body();
  } catch (const ProgramExit& end) {
    return end.code;
  }
  return -1;
}

TEST(ProcessTest, ProgramExitCarriesItsCode) {
  for (int code : {0, 1, 2}) {
    try {
      program_exit(code);
      FAIL();
    } catch (const ProgramExit& end) {
      EXPECT_EQ(end.code, code);
    }
  }
}

int routine_runs = 0;

TEST(ProcessTest, ExitRoutineRunsOnce) {
  routine_runs = 0;
  run_exit_routine();  // nothing registered
  set_exit_routine([] { ++routine_runs; });
  run_exit_routine();
  run_exit_routine();
  EXPECT_EQ(routine_runs, 1);
  set_exit_routine([] { ++routine_runs; });
  set_exit_routine(nullptr);
  run_exit_routine();
  EXPECT_EQ(routine_runs, 1);
}

TEST(ProcessTest, ExitRoutineMayEndTheProgramItself) {
  set_exit_routine([] { program_exit(1); });
  EXPECT_EQ(exit_code_of(run_exit_routine), 1);
  EXPECT_EQ(exit_code_of(run_exit_routine), -1);  // forgotten before it ran
}

TEST(ProcessTest, PauseCountsWholeSecondsOfTheSystemClock) {
  for (int seconds : {0, 1, 2, 3}) {
    FakeClock clock;
    clock.advance(400'000);  // part way into a second
    const int64_t wall = clock.wall_seconds();
    const int64_t before = clock.monotonic_us();
    wait_count_reset();
    pause_seconds(seconds);
    EXPECT_EQ(clock.wall_seconds(), wall + seconds);
    // It ends as the last second begins, not a whole second later.
    EXPECT_LE(clock.monotonic_us() - before, seconds * 1'000'000);
    EXPECT_LE(wait_count(), static_cast<uint64_t>(10 * seconds + 1));
  }
}

TEST(ProcessTest, TerminationSignalsEndTheProgramAtTheNextWait) {
  install_termination_signals();
  FakeClock clock;
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    ASSERT_EQ(raise(signal_number), 0);
    EXPECT_EQ(exit_code_of([] { wait_until(clock_source().monotonic_us() + 1'000'000); }), 1);
    // Handled once: the next wait is an ordinary one.
    EXPECT_EQ(exit_code_of([] { wait_until(clock_source().monotonic_us() + 1'000); }), -1);
  }
}

std::string stopped_by;

TEST(ProcessTest, TheTerminationRoutineIsToldWhichSignalCame) {
  install_termination_signals();
  set_termination_routine([](const char* name) {
    stopped_by = name;
    program_exit(7);
  });
  FakeClock clock;
  struct Case {
    int signal_number;
    const char* name;
  };
  for (const Case c : {Case{.signal_number = SIGTERM, .name = "SIGTERM"},
                       Case{.signal_number = SIGHUP, .name = "SIGHUP"},
                       Case{.signal_number = SIGINT, .name = "SIGINT"}}) {
    stopped_by.clear();
    ASSERT_EQ(raise(c.signal_number), 0);
    EXPECT_EQ(exit_code_of([] { wait_until(clock_source().monotonic_us() + 1'000'000); }), 7);
    EXPECT_EQ(stopped_by, c.name);
  }
  set_termination_routine(nullptr);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(exit_code_of([] { wait_until(clock_source().monotonic_us() + 1'000'000); }), 1);
}

// Under a file-size limit a write past it fails with EFBIG and the program goes on; the signal
// the kernel sends as well would otherwise kill it in the middle of the write. In a child
// process, whose limit and death harm nobody.
TEST(ProcessTest, AWritePastTheFileSizeLimitFailsInsteadOfKilling) {
  TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    install_termination_signals();
    const rlimit limit{.rlim_cur = 100, .rlim_max = RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    const int fd = ::open("grown", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) _exit(11);
    const std::string bytes(200, 'x');
    if (::write(fd, bytes.data(), bytes.size()) != 100) _exit(12);
    if (::write(fd, bytes.data(), bytes.size()) != -1 || errno != EFBIG) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessTest, TerminationSignalWakesARealWait) {
  install_termination_signals();
  ASSERT_FALSE(clock_source().is_fake());
  const int64_t before = clock_source().monotonic_us();
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(exit_code_of([] { wait_until(clock_source().monotonic_us() + 30'000'000); }), 1);
  EXPECT_LT(clock_source().monotonic_us() - before, 10'000'000);
}

// Started with standard input, output and error closed (as a careless BBS may start a door),
// the program's own files must not land on descriptors 0 to 2. Run in a child process, which
// can close them without harm to the test.
TEST(ProcessTest, ClosedStandardDescriptorsAreKeptOpenOnDevNull) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    keep_standard_descriptors_open();
    int status = 0;
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) status = 10 + fd;
    }
    const int file = ::open("/dev/null", O_RDONLY);
    if (file <= 2) status = 20;
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
