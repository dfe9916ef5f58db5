/*
 * Checks the usage and version texts as plain strings: the usage text against the command switch
 * table and a list of required words, the version text against a pattern and the LICENSE file in
 * the source tree.
 */
#include "program/usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "door/command_line.h"

namespace {

TEST(Usage, NamesEverySwitchOfTheTable) {
  const std::string text(usage_text());
  for (const CommandSwitch& entry : command_switches()) {
    SCOPED_TRACE(std::string(entry.name));
    // EXPECT lets the loop go on, so one run reports every missing switch, each named by its
    // trace.
    EXPECT_NE(text.find(std::string(entry.name)), std::string::npos);
  }
}

TEST(Usage, SaysWhereFilesAreAndWhatTheExitCodesMean) {
  const std::string text(usage_text());
  // The spaces around 0 and 1 keep a digit inside a longer number from matching.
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

TEST(Usage, VersionIsTheProgramNameAndADottedNumberOnItsFirstLine) {
  const std::string text(version_text());
  // The newline is kept for the pattern; without one, npos + 1 wraps to 0 and the empty string
  // fails to match.
  EXPECT_TRUE(std::regex_match(text.substr(0, text.find('\n') + 1),
                               std::regex("wallscrib [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

TEST(Usage, VersionNamesTheLicenceAndTheCopyrightOfTheLicenceFile) {
  std::ifstream file(WALLSCRIB_SOURCE_DIR "/LICENSE");
  std::string licence_first;
  std::string blank;
  std::string copyright;
  std::getline(file, licence_first);
  std::getline(file, blank);
  std::getline(file, copyright);
  // A file that did not open leaves these strings empty, and the test stops here.
  ASSERT_EQ(licence_first, "MIT License");
  ASSERT_TRUE(copyright.starts_with("Copyright (c) ")) << copyright;
  const std::string text(version_text());
  // The newlines on both sides demand the whole line, unaltered.
  EXPECT_NE(text.find("\n" + copyright + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MIT licence"), std::string::npos) << text;
  // Every line fits an 80-column terminal.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
