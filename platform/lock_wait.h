// Waiting for a byte-range lock that another node holds. The wait is the kernel's own queue of
// the range, bounded by a timer, so the lock passes on within moments of its release and nodes
// that wait get it in the order they asked; no node polls. With a fake clock the wait is one try
// and the clock moved to the deadline.
#pragma once

#include <cstdint>

#include "platform/file.h"

// Locks [offset, offset + length) of `file` (length 0: to the end of any possible file),
// waiting until the monotonic clock reaches `deadline_us` at most. False when the deadline came
// first or the lock cannot be taken at all. What the sources hold for the line is moved before
// the wait, so a caller sees what was printed before it.
bool wait_for_lock(File& file, int64_t offset, int64_t length, int64_t deadline_us);
