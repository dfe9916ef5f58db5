#include "door/node_console.h"

#include <unistd.h>

#include <cctype>

#include "door/session.h"
#include "platform/node_socket.h"
#include "platform/stream_transport.h"
#include "platform/sysop_messages.h"
#include "platform/telnet.h"

namespace {

std::string_view activity_text(NodeActivity doing) {
  switch (doing) {
    case NodeActivity::starting:
      break;
    case NodeActivity::logging_in:
      return "logging in";
    case NodeActivity::introduction:
      return "reading the introduction";
    case NodeActivity::menu:
      return "at the main menu";
    case NodeActivity::reading:
      return "reading the board";
    case NodeActivity::searching:
      return "searching the board";
    case NodeActivity::writing:
      return "writing a message";
    case NodeActivity::instructions:
      return "reading the instructions";
    case NodeActivity::sysop_tools:
      return "using the sysop's tools";
  }
  return "starting";
}

}  // namespace

void node_activity_set(NodeActivity doing) { session.node.activity = doing; }

int32_t node_number_from_drop_file(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  constexpr std::string_view stem = "DORINFO";
  constexpr std::string_view extension = ".DEF";
  if (path.size() <= stem.size() + extension.size()) return 0;
  auto same = [](std::string_view text, std::string_view upper) {
    for (std::size_t i = 0; i < upper.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) return false;
    }
    return true;
  };
  if (!same(path.substr(0, stem.size()), stem) ||
      !same(path.substr(path.size() - extension.size()), extension)) {
    return 0;
  }
  const std::string_view digits =
      path.substr(stem.size(), path.size() - stem.size() - extension.size());
  if (digits.size() > 5) return 0;
  int32_t node = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    node = node * 10 + (c - '0');
  }
  return node;
}

namespace {

// What has the name the node wanted, as the sysop is told it.
std::string_view holder_text(SocketClaim claim) {
  switch (claim) {
    case SocketClaim::live_node:
      return "belongs to a node that is still running";
    case SocketClaim::symbolic_link:
      return "is a symbolic link, not a node's socket (left as it is)";
    case SocketClaim::not_a_socket:
      return "is not a socket (left as it is)";
    case SocketClaim::another_users:
      return "is another user's socket (left as it is)";
    case SocketClaim::not_ours:
      return "is a socket that does not answer as a node's does (left as it is)";
    case SocketClaim::failed:
    case SocketClaim::taken:
      break;
  }
  return "could not be made";
}

}  // namespace

void node_console_offer() { session.node.offered = true; }

void node_console_open() {
  if (!session.node.offered) return;
  const int32_t given = session.door.node_number;
  SocketClaim by_number = SocketClaim::failed;
  const std::string taken = node_socket_open(given, node_console_facts, &by_number);
  // A node with no number from a drop file (a caller of the door's own, a local run) is known by
  // the one its socket took.
  if (given == 0) session.door.node_number = node_socket_number();
  // The session goes on either way; the sysop is told why the node is not where expected.
  if (taken.empty()) {
    sysop_note("No socket for this node in the data folder: /attach and /nodes will not see it.");
  } else if (given > 0 && taken != node_socket_name(given, 0)) {
    sysop_note(node_socket_name(given, 0) + " " + std::string(holder_text(by_number)) +
               ": this node is " + taken + ".");
  }
}

NodeFacts node_console_facts() {
  NodeFacts facts;
  facts.node = session.door.node_number;
  facts.minutes_left = session.door.minutes_left;
  facts.caller = session.door.user_name;
  if (session.door.online == 0) {
    facts.doing = session.door.wait_for_callers != 0 ? "waiting for a call" : "starting";
  } else if (session.door.chat_state != ChatState::none) {
    facts.doing = "chatting with the sysop";
  } else {
    facts.doing = activity_text(session.node.activity);
  }
  // The caller's window, as a telnet client reported it or a caller's terminal has it now (an
  // SSH caller's); the screens stay 80 by 25.
  CallerWindow window = telnet_caller_window();
  if (window.columns == 0 && window.rows == 0) window = terminal_caller_window();
  if (window.columns != 0 || window.rows != 0) {
    facts.doing += ", window " + std::to_string(window.columns) + "x" + std::to_string(window.rows);
  }
  return facts;
}

void node_console_close() { node_socket_close("The node's session has ended."); }
