#include "platform/testing/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

TempDir::TempDir() {
  std::error_code error;
  previous_cwd_ = std::filesystem::current_path(error).string();
  std::string base = std::filesystem::temp_directory_path(error).string();
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/wallscrib-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) std::abort();
  path_ = name.data();
  if (chdir(path_.c_str()) != 0) std::abort();
}

TempDir::~TempDir() {
  // Leaving the folder before removing it; should the old folder be gone, any other will do.
  if (previous_cwd_.empty() || chdir(previous_cwd_.c_str()) != 0) {
    [[maybe_unused]] const int ignored = chdir("/");
  }
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

void TempDir::write_file(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempDir::read_file(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const {
  std::error_code error;
  return std::filesystem::exists(path_ + "/" + name, error);
}
