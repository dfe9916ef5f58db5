// Builds records of the callers' file byte by byte for tests, written independently of the
// users module so a test compares the module against the file format itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One 77-byte record: the name, last_read as four little-endian bytes at 64, the password at 68.
inline std::string user_bytes(const std::string& name, uint32_t last_read,
                              const std::string& password = "") {
  std::string bytes(77, '\0');
  bytes.replace(0, name.size(), name);
  for (std::size_t i = 0; i < 4; ++i)
    bytes[64 + i] = static_cast<char>((last_read >> (8 * i)) & 0xFF);
  bytes.replace(68, password.size(), password);
  return bytes;
}
