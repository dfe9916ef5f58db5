/* The floor for paging a board to a caller: the same bytes the door sent, page by page, each
 * page in one write, waiting for the caller's ENTER after every page but the last, on the
 * caller's line (standard input and output, a pseudo-terminal). It begins, as the door does,
 * when the caller's R and ENTER arrive.
 * Usage: pager_anchor PAGES LENGTHS
 * PAGES holds the pages one after another; LENGTHS the length of each, one a line. */
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

static void wait_for_enter(void) {
  char key;
  for (;;) {
    ssize_t got = read(0, &key, 1);
    if (got <= 0) exit(3);
    if (key == '\r') return;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pager_anchor PAGES LENGTHS\n");
    return 2;
  }
  FILE* pages = fopen(argv[1], "rb");
  FILE* lengths = fopen(argv[2], "r");
  if (!pages || !lengths) {
    perror("pager_anchor");
    return 2;
  }
  static char data[1 << 24];
  size_t total = fread(data, 1, sizeof data, pages);
  static size_t length[1 << 16];
  size_t count = 0;
  while (count < sizeof length / sizeof length[0] && fscanf(lengths, "%zu", &length[count]) == 1)
    ++count;
  struct termios mode;
  if (tcgetattr(0, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(0, TCSANOW, &mode);
  }
  /* Ready: the caller may send its R now. */
  if (write(2, "ready\n", 6) != 6) return 3;
  wait_for_enter();
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    if (at + length[i] > total) return 4;
    size_t sent = 0;
    while (sent < length[i]) {
      ssize_t put = write(1, data + at + sent, length[i] - sent);
      if (put <= 0) return 3;
      sent += (size_t)put;
    }
    at += length[i];
    if (i + 1 < count) wait_for_enter();
  }
  return 0;
}
