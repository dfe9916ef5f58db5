#include "platform/clock.h"

#include <time.h>

namespace {

class RealClock : public Clock {
 public:
  int64_t monotonic_us() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  }
  int64_t wall_seconds() override { return static_cast<int64_t>(time(nullptr)); }
};

RealClock real_clock;
Clock* current_clock = &real_clock;

}  // namespace

Clock& clock_source() { return *current_clock; }

void set_clock_source(Clock* clock) { current_clock = clock != nullptr ? clock : &real_clock; }
