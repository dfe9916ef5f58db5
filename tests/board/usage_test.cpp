#include "board/usage.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "door/command_line.h"

namespace {

TEST(Usage, NamesEverySwitchOfTheTable) {
  const std::string text(usage_text());
  for (const CommandSwitch& entry : command_switches()) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_NE(text.find(std::string(entry.name)), std::string::npos);
  }
}

TEST(Usage, SaysWhereFilesAreAndWhatTheExitCodesMean) {
  const std::string text(usage_text());
  for (const char* word : {"wscrib.brd", "wscrib.dat", "wscsave.txt", "DORINFO:", "/dev/ttyS",
                           "Exit codes:", "  0  ", "  1  ", "standard error", "system log"}) {
    SCOPED_TRACE(word);
    EXPECT_NE(text.find(word), std::string::npos);
  }
  // Every line fits an 80-column terminal.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
}

TEST(Usage, VersionIsTheProgramNameAndADottedNumber) {
  EXPECT_TRUE(std::regex_match(std::string(version_text()),
                               std::regex("wallscrib [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

}  // namespace
