// The node's console as others see it: the node's socket opened once startup knows the node's
// number, the facts the list of nodes shows (caller, minutes left, what the caller is doing),
// and the end of serving when the program ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/attach_protocol.h"

// What the caller is doing, as the message board tells it; a chat and the wait for a call are
// seen from the session itself.
enum class NodeActivity : uint8_t {
  starting,
  logging_in,
  introduction,
  menu,
  reading,
  searching,
  writing,
  instructions,
  sysop_tools,
};
void node_activity_set(NodeActivity activity);

// The node number a drop file's name carries (DORINFO1.DEF is node 1); 0 when it has none.
int32_t node_number_from_drop_file(std::string_view path);

// The program serves its console on a node socket (main says so; tests and tools do not).
void node_console_offer();
// Startup has read the drop file: opens the node's socket when the program offers its console,
// named by session.door.node_number, or by process id when another node holds that number's
// name. A node without a number takes the lowest one free, and session.door.node_number is set
// to it.
void node_console_open();
// The facts of this node as the list shows them.
NodeFacts node_console_facts();
// The program ends: the attached sysops are told, the socket is removed.
void node_console_close();

// What the node's console keeps for the list of nodes.
struct NodeConsoleState {
  NodeActivity activity = NodeActivity::starting;
  bool offered = false;  // the program serves its console on the node's socket
};
