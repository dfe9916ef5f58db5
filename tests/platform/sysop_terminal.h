// A pseudo-terminal of 25 rows by 80 standing in for the sysop's terminal: the code under test
// is handed `output` and `input` (its slave side, TERM=xterm), and the test reads what was drawn.
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

class SysopTerminal {
 public:
  SysopTerminal() {
    setenv("TERM", "xterm", 1);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    output = fdopen(dup(slave), "w");
    input = fdopen(dup(slave), "r");
    if (output == nullptr || input == nullptr) throw std::runtime_error("no stream on it");
  }
  ~SysopTerminal() {
    std::fclose(output);
    std::fclose(input);
    close(slave);
    close(master);
  }
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  // Everything the terminal received since the last call.
  std::string drawn() const {
    std::string bytes;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  int master = -1;
  int slave = -1;
  std::FILE* output = nullptr;
  std::FILE* input = nullptr;
};
