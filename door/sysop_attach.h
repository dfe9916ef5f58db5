// The sysop's commands on the nodes running in the data folder (the working directory): attach
// to one node's console from a terminal of one's own, and list them all. Neither touches a
// session: detaching leaves the caller where they were.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/attach_protocol.h"

// CTRL-\ leaves an attached console; the door has no use for the key (its input drops it).
constexpr int detach_key = 28;

// `node` is a node number or the path of a node's socket. Draws the node's console on this
// terminal with its status line and passes the keys typed here to the node until the detach
// key, the node's end or a signal. Returns the program's exit code: 0 after a detach or the
// node's end, 1 when it could not attach (the reason on standard error).
int sysop_attach(std::string_view node);

// Prints the running nodes on standard output (node_list_text). Returns 0.
int sysop_list_nodes();

// A node running in the data folder as its socket answers for it.
struct RunningNode {
  std::string socket;
  bool answered = false;  // false: the node could not be asked (`trouble` says why)
  bool stale = false;     // the socket was left by a node that ended: no node runs there
  std::string trouble;
  NodeFacts facts;  // what the node said, when it answered
};
// Every node socket in the data folder, each asked what its node is doing.
std::vector<RunningNode> running_nodes();

// The list of nodes fits a terminal of this many columns.
constexpr std::size_t node_list_width = 80;
// The list of nodes, by number, then those by process id: a heading, then for each node its
// number, the caller (cut at 24 characters), the minutes left, the sysops attached and what the
// caller is doing (broken onto further lines under its column when long). A node by process id
// gets a line below with the /attach argument that reaches it; a socket nobody answers on, one
// line with its name and why.
std::string node_list_text(std::vector<RunningNode> nodes);

// The socket a node argument names: a number is a node's socket here, anything else a path.
std::string attach_socket_path(std::string_view node);
