/* One node's caller for the appends benchmark, on the caller's end of the door's line (standard
 * input, a pseudo-terminal's master): it only matches the door's bytes (no screen emulation).
 * Once the main menu has come it waits for START, then until UNTIL (both seconds on the
 * monotonic clock) writes two-line messages, "node NODE message N" and "x", and saves each,
 * timing the save from the Y that answers "Save this message?" to the main menu's prompt; a save
 * that finds the files locked is aborted and counted. With a PACE above 0 it begins a message
 * that many times a second instead, and aborts each where it would save it. It ends the call
 * with E and prints three lines: the number of saves that found the files locked, the N of every
 * message saved and the latency in microseconds of each save (comma separated, "-" for none).
 * What it missed goes to standard error, with the end of what it received, and it exits 1.
 * Usage: append_caller NODE START UNTIL PACE */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MENU "Enter a command - "
#define SAVE "Save this message?(Y/n) - "
#define LOCKED "Files are locked! Could not save message... Press Enter - "
#define ABORT "Abort this message?(y/N) - "

/* How long one text may take to come before the run fails, in seconds. */
#define EXPECT_TIMEOUT 60.0

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static void sleep_until(double when) {
  double left = when - now();
  if (left <= 0) return;
  struct timespec t = {(time_t)left, (long)((left - (time_t)left) * 1e9)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* What came from the door: data[0..size), matched up to mark. */
static char data[1 << 20];
static size_t size, mark;

static void fail(const char* what) {
  size_t from = size > 300 ? size - 300 : 0;
  fprintf(stderr, "%s; got ", what);
  for (size_t i = from; i < size; ++i) {
    unsigned char c = (unsigned char)data[i];
    if (c >= 32 && c < 127 && c != '\\')
      fputc(c, stderr);
    else
      fprintf(stderr, "\\x%02x", c);
  }
  fputc('\n', stderr);
  exit(1);
}

static void send(const char* keys) {
  size_t length = strlen(keys), sent = 0;
  while (sent < length) {
    ssize_t put = write(0, keys + sent, length - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail("the line would not take the keys");
    sent += (size_t)put;
  }
}

/* Waits for the first of `first` and `second` (which may be NULL) after the mark, moves the mark
 * past it and returns 0 for `first`, 1 for `second`. */
static int expect2(const char* first, const char* second) {
  const double deadline = now() + EXPECT_TIMEOUT;
  const char* texts[2] = {first, second};
  for (;;) {
    const char* found = NULL;
    int which = -1;
    for (int i = 0; i < 2; ++i) {
      if (!texts[i]) continue;
      const char* at = memmem(data + mark, size - mark, texts[i], strlen(texts[i]));
      if (at && (!found || at < found)) {
        found = at;
        which = i;
      }
    }
    if (found) {
      mark = (size_t)(found - data) + strlen(texts[which]);
      if (mark > 65536) {
        memmove(data, data + mark, size - mark);
        size -= mark;
        mark = 0;
      }
      return which;
    }
    const double left = deadline - now();
    if (left <= 0) fail(second ? "neither text received" : "text not received");
    struct pollfd line = {0, POLLIN, 0};
    int ready = poll(&line, 1, (int)(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fail("poll failed");
    if (ready == 0) continue;
    if (size == sizeof data) fail("too much came unmatched");
    ssize_t got = read(0, data + size, sizeof data - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail("the line closed");
    size += (size_t)got;
  }
}

static void expect(const char* text) { expect2(text, NULL); }

static void print_list(const long* values, long count) {
  if (count == 0) printf("-");
  for (long i = 0; i < count; ++i) printf(i ? ",%ld" : "%ld", values[i]);
  printf("\n");
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: append_caller NODE START UNTIL PACE\n");
    return 2;
  }
  const int node = atoi(argv[1]);
  const double start = atof(argv[2]), until = atof(argv[3]), pace = atof(argv[4]);
  static long saved[1 << 20], latency[1 << 20];
  long saves = 0, locked = 0, count = 0;
  expect(MENU);
  /* All callers begin together, after every door has started. */
  sleep_until(start);
  while (now() < until && saves < (long)(sizeof saved / sizeof saved[0])) {
    char first[64];
    snprintf(first, sizeof first, "node %d message %ld\r", node, count);
    send("w\r");
    expect(" 1) ");
    send(first);
    expect(" 2) ");
    send("x\r");
    expect(" 3) ");
    if (pace > 0) {
      send("/a\r");
      expect(ABORT);
      send("y\r");
      expect(MENU);
      ++count;
      sleep_until(start + count / pace);
      continue;
    }
    send("/s\r");
    expect(SAVE);
    const double began = now();
    send("y\r");
    if (expect2(MENU, LOCKED) == 0) {
      latency[saves] = (long)((now() - began) * 1e6);
      saved[saves++] = count;
    } else {
      ++locked;
      send("\r");
      expect(">elp) - ");
      send("a\r");
      expect(ABORT);
      send("y\r");
      expect(MENU);
    }
    ++count;
  }
  send("e\r");
  printf("%ld\n", locked);
  print_list(saved, saves);
  print_list(latency, saves);
  return 0;
}
