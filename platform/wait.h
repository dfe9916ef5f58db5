// The one place where the door sleeps. Every idle pass of a polling loop ends here: the wait
// returns as soon as a registered source (the local keyboard, the serial line, the signal pipe,
// the node's socket) has something, or when the deadline on the monotonic clock comes. Before it
// looks, every source may show what changed (the terminal view draws, attached sysops are sent
// the screen).
#pragma once

#include <cstdint>

class WaitSource {
 public:
  virtual ~WaitSource() = default;
  // Descriptor to poll for input, or -1 (fakes have none).
  virtual int wait_fd() const { return -1; }
  // Extra poll events wanted besides POLLIN (for example POLLOUT while output is queued).
  virtual short wait_events() const { return 0; }
  // Something is already buffered: the wait returns at once.
  virtual bool input_pending() { return false; }
  // Called when poll() reported the descriptor ready (revents) so the source moves its bytes.
  virtual void on_ready(short revents) { (void)revents; }
  // Monotonic time (microseconds) of the next scripted event of a fake source, or -1.
  virtual int64_t next_event_us() const { return -1; }
  // Called on every wait before it looks for input, first on every source: what is queued for
  // a line goes to it, so a caller never waits while a screen is drawn.
  virtual void send_output() {}
  // Called on every wait after every source sent its output: the moment to show what changed.
  virtual void before_sleep() {}
};

void wait_source_add(WaitSource* source);
void wait_source_remove(WaitSource* source);

// Waits until a source has input or `deadline_us` on the monotonic clock is reached. With a fake
// clock it moves the clock to the earlier of the deadline and the next scripted event instead of
// sleeping. Returns true when a source has input.
bool wait_until(int64_t deadline_us);

// How many times the door has entered the wait since the count was last reset (tests use it to
// see that a loop waits instead of spinning).
uint64_t wait_count();
void wait_count_reset();
