// A fresh temporary folder per test, made the working directory while it lives (the door opens
// its data files by bare name), and removed with everything in it afterwards.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to the file `name` inside the folder.
  void write_file(const std::string& name, const std::string& content) const;
  // The whole content of `name`, empty when missing.
  std::string read_file(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_cwd_;
};
