#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/clock.h"
#include "platform/syscalls.h"

namespace {

std::vector<WaitSource*>& sources() {
  static std::vector<WaitSource*> registered;
  return registered;
}

uint64_t waits = 0;

bool still_registered(WaitSource* source) {
  const auto& live = sources();
  return std::find(live.begin(), live.end(), source) != live.end();
}

// Every source sends what it holds for its line, then shows what changed, before the door sleeps.
void tell_before_sleep() {
  const std::vector<WaitSource*> told = sources();
  for (WaitSource* source : told) {
    if (still_registered(source)) source->send_output();
  }
  for (WaitSource* source : told) {
    if (still_registered(source)) source->before_sleep();
  }
}

bool any_input_pending() {
  // A copy, because a source may (un)register sources while it is asked; one removed meanwhile
  // is skipped.
  const std::vector<WaitSource*> asked = sources();
  for (WaitSource* source : asked) {
    if (still_registered(source) && source->input_pending()) return true;
  }
  return false;
}

// The earliest scripted or timed event after `looked`, or `limit` when none comes before it.
// `looked` is the wait's look at the clock before the sources were asked: each source judged its
// events by a look of its own, taken later, so an event it found still ahead lies after `looked`
// even when it has fallen due since, and is waited for (at once, when it is due by now) instead
// of being taken for one already behind.
int64_t earliest_event(int64_t looked, int64_t limit) {
  int64_t earliest = limit;
  for (WaitSource* source : sources()) {
    const int64_t event = source->next_event_us();
    if (event > looked && event < earliest) earliest = event;
  }
  return earliest;
}

bool fake_wait(int64_t deadline_us) {
  Clock& clock = clock_source();
  const int64_t looked = clock.monotonic_us();
  tell_before_sleep();
  if (any_input_pending()) return true;
  // An event already due but not yet reported counts as now; only a later one moves the clock.
  const int64_t target = earliest_event(looked, std::max(deadline_us, looked));
  if (target > clock.monotonic_us()) clock.advance_to(target);
  return any_input_pending();
}

// Milliseconds for poll() from now to `until`, rounded up so the wait never ends early and
// comes back around the loop for nothing.
int poll_timeout_ms(int64_t now, int64_t until) {
  if (until <= now) return 0;
  const int64_t ms = (until - now + 999) / 1000;
  return static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

bool real_wait(int64_t deadline_us) {
  Clock& clock = clock_source();
  const int64_t looked = clock.monotonic_us();
  tell_before_sleep();
  if (any_input_pending()) return true;
  const int64_t until = earliest_event(looked, std::max(deadline_us, looked));
  const int64_t now = clock.monotonic_us();

  std::vector<WaitSource*> polled;
  std::vector<pollfd> fds;
  for (WaitSource* source : sources()) {
    const int fd = source->wait_fd();
    if (fd < 0) continue;
    polled.push_back(source);
    fds.push_back(pollfd{fd, static_cast<short>(POLLIN | source->wait_events()), 0});
  }
  const int ready =
      syscalls().poll(fds.data(), static_cast<nfds_t>(fds.size()), poll_timeout_ms(now, until));
  if (ready > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // The source may have been removed by an earlier one's on_ready.
      if (still_registered(polled[i])) polled[i]->on_ready(fds[i].revents);
    }
  }
  return any_input_pending();
}

}  // namespace

void wait_source_add(WaitSource* source) {
  auto& registered = sources();
  if (std::find(registered.begin(), registered.end(), source) == registered.end()) {
    registered.push_back(source);
  }
}

void wait_source_remove(WaitSource* source) {
  auto& registered = sources();
  registered.erase(std::remove(registered.begin(), registered.end(), source), registered.end());
}

bool wait_until(int64_t deadline_us) {
  ++waits;
  return clock_source().is_fake() ? fake_wait(deadline_us) : real_wait(deadline_us);
}

uint64_t wait_count() { return waits; }

void wait_count_reset() { waits = 0; }
