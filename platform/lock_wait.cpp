#include "platform/lock_wait.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

// Once the deadline has passed, the timer keeps firing at this interval, so a signal that came
// just before the wait began cannot leave the wait unbounded.
constexpr int64_t repeat_us = 10'000;

void on_lock_timer(int) {}

timespec as_timespec(int64_t us) {
  return timespec{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000 * 1000)};
}

bool arm(timer_t timer, int64_t first_us, int64_t repeat) {
  itimerspec times{};
  times.it_value = as_timespec(first_us);
  times.it_interval = as_timespec(repeat);
  return timer_settime(timer, 0, &times, nullptr) == 0;
}

// The waiting lock, ended by the timer's signal at the deadline. The signal goes to this thread
// alone, the one that waits.
bool wait_in_queue(File& file, int64_t offset, int64_t length, int64_t deadline_us) {
  Clock& clock = clock_source();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = gettid();  // glibc names no field for it
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
  // No SA_RESTART: the signal must end the waiting fcntl, not restart it.
  struct sigaction quiet {};
  struct sigaction saved {};
  quiet.sa_handler = on_lock_timer;
  sigemptyset(&quiet.sa_mask);
  if (sigaction(SIGALRM, &quiet, &saved) != 0) {
    timer_delete(timer);
    return false;
  }
  bool locked = false;
  for (;;) {
    const int64_t left = deadline_us - clock.monotonic_us();
    if (left <= 0 || !arm(timer, left, repeat_us)) break;
    if (file.lock_waiting(offset, length)) {
      locked = true;
      break;
    }
    if (errno != EINTR) break;
  }
  timer_delete(timer);
  // A signal of the timer generated before it was deleted has been taken by now.
  sigaction(SIGALRM, &saved, nullptr);
  return locked;
}

}  // namespace

bool wait_for_lock(File& file, int64_t offset, int64_t length, int64_t deadline_us) {
  if (file.try_lock(offset, length)) return true;
  Clock& clock = clock_source();
  // The line gets what was printed before the wait: the bytes move as in any idle pass.
  wait_until(clock.monotonic_us());
  if (clock.is_fake()) {
    while (clock.monotonic_us() < deadline_us) wait_until(deadline_us);
    return file.try_lock(offset, length);
  }
  return wait_in_queue(file, offset, length, deadline_us) || file.try_lock(offset, length);
}
