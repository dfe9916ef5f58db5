// The sysop's commands on the callers' file (wscrib.dat in the data folder): list the callers,
// remove one, set or clear one's password. They take the whole-file lock a node's registration
// takes, so nodes may run meanwhile, and keep every record at its number: a running node writes
// its caller's record back at the number it read it from, so a removed caller's record is
// blanked where it stands (no name matches an empty one) and only blank records at the end of
// the file are cut off. The first record is the sysop's and is never removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/command_line.h"

// What the door's sysop rule needs from the configuration: the name "SYSOP:" gives, as a record
// holds it (empty when none), and the security level from which a caller is the sysop.
struct CallersSetup {
  std::string named_sysop;
  int32_t sysop_security = 32000;
};

// A caller on a running node, or a node that could not be asked.
struct NodeCaller {
  std::string node{};  // "node 2", "the node of process 4711", "the node of wallscrib-node3.sock"
  std::string name{};  // as a record holds it; empty for a node that could not be asked
  std::string trouble{};  // why the node could not be asked; empty when it answered
};

// What a command prints and its exit code: the text goes to standard output on 0, else to
// standard error.
struct CallersResult {
  int code = 0;
  std::string text;
};

// The list of the callers' file: record, name, last read, whether the door takes the caller for
// the sysop and by which rule, whether a password is set (never the password).
CallersResult callers_list(const CallersSetup& setup);

// Removes the caller `name` (matched as the door matches a name) unless the record is the
// first, or the caller is on one of `online` now.
CallersResult callers_remove(std::string_view name, const std::vector<NodeCaller>& online);

// Asks for a password (the prompt is given) and returns the answer as typed, without its line
// end; nullopt when no answer came (the end of the input).
using PasswordQuestion = std::function<std::optional<std::string>(std::string_view prompt)>;

// The callers on the nodes running now.
using WhoIsOnline = std::function<std::vector<NodeCaller>()>;

// Sets the password of the caller `name`, asked twice through `ask`; an empty answer clears it,
// so the caller chooses one at the next login. The sysop's record is changed only when `name`
// is its name exactly as the record holds it. Who is online is asked before the questions and
// again after them: a caller who logged in meanwhile would have the old password written back.
CallersResult callers_set_password(std::string_view name, const CallersSetup& setup,
                                   const WhoIsOnline& online, const PasswordQuestion& ask);

// /users, /deluser:NAME or /password:NAME from the command line: reads the configuration file,
// asks the running nodes who is online, runs the command and prints its result. Returns the
// exit code (2 for a usage error).
int callers_command(const CommandLine& command);
