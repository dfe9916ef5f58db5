// The DOOR32.SYS drop file of today's BBS packages: eleven lines (CR LF or LF alone) giving the
// comm type, the inherited descriptor that carries the caller, the speed, the BBS, the caller's
// names, security level, minutes and emulation, and the node. It is read when the file that the
// "DORINFO:" key names is called DOOR32.SYS, in any case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How the BBS passes the caller (line 1).
enum class Door32Comm : uint8_t { local = 0, serial = 1, telnet = 2 };

struct Door32File {
  Door32Comm comm = Door32Comm::local;
  int handle = -1;        // line 2: the descriptor the door inherited, already connected; -1 none
  int32_t baud = 0;       // line 3
  std::string bbs_name;   // line 4: the BBS software's name and version
  std::string real_name;  // line 6
  std::string alias;      // line 7: the caller's handle
  int32_t security = 0;   // line 8
  int32_t minutes = 0;    // line 9
  int32_t emulation = 0;  // line 10: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max graphics
  int32_t node = 0;       // line 11
};

// True when the drop file's name (the last part of its path) is DOOR32.SYS, in any case.
bool is_door32_name(std::string_view path);

enum class Door32Result { read, not_opened, malformed };
// Whether the caller is on the descriptor that line 2 names. With /stdio and /connect the BBS
// hands the caller over another way, and line 2 is not read at all (the handle is -1, none).
enum class Door32Handle : uint8_t { used, unused };
// Reads the file at `path` (or its upper-case form). A malformed file leaves in `problem` what
// is wrong with which line, for the sysop's console. A handle of -1 is none; the minutes left
// may be negative (the caller's time is used up).
Door32Result door32_read(const std::string& path, Door32File& file, std::string& problem,
                         Door32Handle handle = Door32Handle::used);
// Puts what the file says about the caller into the session: the alias as the caller's name
// when there is one, else the real name; the BBS name; security, minutes, ANSI for emulations
// 1 to 4, and the speed.
void door32_apply(const Door32File& file);
