/* The floor for appends under MULTINODE: one process per node locking the whole board file
 * (waiting in the kernel's queue), appending a message of five 80-byte records at its end,
 * fdatasync, unlock, in a loop for a given time. Prints one line per process:
 * "<saves> <latency in microseconds of each save, comma separated>".
 * Usage: append_anchor BOARD SECONDS */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int lock_board(int fd, short type, int command) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, command, &lock);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: append_anchor BOARD SECONDS\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  const long long until = now_us() + (long long)(atof(argv[2]) * 1e6);
  static long long latency[1 << 20];
  long saves = 0;
  char records[5][80];
  memset(records, 0, sizeof records);
  for (int i = 0; i < 5; ++i) snprintf(records[i], 80, "anchor record %d", i);
  while (now_us() < until && saves < (1 << 20)) {
    const long long start = now_us();
    if (lock_board(fd, F_WRLCK, F_OFD_SETLKW) != 0) return 1;
    struct stat info;
    if (fstat(fd, &info) != 0) return 1;
    for (int i = 0; i < 5; ++i) {
      if (pwrite(fd, records[i], 80, info.st_size + 80 * i) != 80) return 1;
    }
    if (fdatasync(fd) != 0 || lock_board(fd, F_UNLCK, F_OFD_SETLK) != 0) return 1;
    latency[saves++] = now_us() - start;
  }
  printf("%ld ", saves);
  for (long i = 0; i < saves; ++i) printf(i ? ",%lld" : "%lld", latency[i]);
  printf("\n");
  return 0;
}
