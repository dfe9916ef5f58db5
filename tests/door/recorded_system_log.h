// The system log's lines, recorded instead of sent while the object lives: what the call log and
// the sysop's messages would give syslog, with the level of each line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/sysop_messages.h"

class RecordedSystemLog {
 public:
  RecordedSystemLog() {
    entries().clear();
    set_system_log_writer(record);
  }
  ~RecordedSystemLog() { set_system_log_writer(nullptr); }
  RecordedSystemLog(const RecordedSystemLog&) = delete;
  RecordedSystemLog& operator=(const RecordedSystemLog&) = delete;

  // The lines so far, without their levels.
  std::vector<std::string> lines() const {
    std::vector<std::string> text;
    for (const auto& entry : entries()) text.push_back(entry.second);
    return text;
  }
  const std::vector<std::pair<SysopLevel, std::string>>& levelled() const { return entries(); }

 private:
  static std::vector<std::pair<SysopLevel, std::string>>& entries() {
    static std::vector<std::pair<SysopLevel, std::string>> recorded;
    return recorded;
  }
  static void record(SysopLevel level, const std::string& line) {
    entries().emplace_back(level, line);
  }
};
