// The node's socket in the data folder (the working directory). Every running node keeps one,
// mode 0600, so that the sysop can list the nodes and attach to one from a terminal of their
// own: an attached viewer is sent the console screen as it changes and its keys go into the
// keyboard queue. The node serves it from its waits and never waits for a viewer: a slow one is
// sent only what changed since it last caught up. A socket left by a node that was killed is
// taken over; one that a live node answers on is never touched.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attach_protocol.h"

// "wallscrib-node1.sock" for node 1; "wallscrib-pid4242.sock" for a node that goes by its process
// id (node 0).
std::string node_socket_name(int node, int pid);
// The name looks like a node's socket (the list of nodes looks for these).
bool node_socket_name_matches(std::string_view name);

// How many sysops may be attached to one node at once; one more is refused with a message.
constexpr int node_socket_most_viewers = 4;

enum class SocketClaim {
  taken,          // the socket is ours, listening
  live_node,      // a running node answers on that name
  symbolic_link,  // a symbolic link has the name; it is never followed
  not_a_socket,   // a file, a folder or anything else that is not a socket has the name
  another_users,  // another user's socket has the name
  not_ours,       // a socket that can not be tried has the name (connecting fails otherwise)
  failed,         // the socket could not be made (the reason is in errno)
};

// Takes the name for a listening socket in the working directory: a name nobody has, or one
// whose socket nobody answers on any more (its node was killed). Returns the descriptor, or -1
// with the reason in `claim`. Nodes starting at once take turns under a lock on the folder.
int node_socket_claim(const std::string& name, SocketClaim& claim);

// Removes the node sockets in the working directory whose node has gone: sockets of this user
// that nobody listens on any more (a connection is refused). A socket a node answers on, or is
// too busy to answer on, stays; anything else of such a name (a file, a folder, another user's
// socket, a symbolic link, which is never followed) is not touched. Returns the names it
// removed, in order.
std::vector<std::string> node_socket_sweep();
// The sockets node_socket_sweep would remove now, in order; nothing is removed.
std::vector<std::string> node_sockets_stale();

// Takes the lowest node number whose name is free (or left by a node that was killed) for a
// listening socket, as node_socket_claim takes one name: `node` is told the number, 0 when none
// could be had (the reason in `claim` and errno). The look and the claim are one step under the
// folder's lock, so nodes starting at once never take the same number.
int node_socket_claim_lowest(int& node, SocketClaim& claim);

// Opens this node's socket and serves it from the waits; the sockets of nodes that have gone are
// swept first. A node with a number (node > 0, from its drop file) takes that number's name; one
// without takes the lowest number free. When the number's name is held (a running node answers
// on it, or something that is no node's socket has it) the node goes by its process id, so both
// can be reached. `facts` tells what the list of nodes shows. Returns the name taken, empty when
// none could be; `by_number`, when given, is told what became of the given number's name.
std::string node_socket_open(int node, std::function<NodeFacts()> facts,
                             SocketClaim* by_number = nullptr);
// The name of the open socket, empty when none.
const std::string& node_socket_served();
// The node number the open socket's name carries; 0 when it goes by process id or none is open.
int node_socket_number();
// Viewers attached now.
int node_socket_viewers();
// The node ends: each viewer is sent the last screen and `why`, and the socket is removed (only
// when the name is still this node's). Every way out of the program runs it; later calls do
// nothing.
void node_socket_close(std::string_view why);

enum class ConnectResult {
  connected,
  no_socket,    // no such file
  stale,        // a socket nobody answers on: its node has ended
  not_allowed,  // the socket is not ours to use
  failed,
};
// Connects to a node's socket at `path`; the descriptor, or -1 with the reason in `result`.
int node_socket_connect(const std::string& path, ConnectResult& result);
// Sends the hello for `request` on `fd` and waits up to `timeout_ms` for the node's first
// message; false when none came (the node did not answer, hung up, or spoke no message of ours).
bool node_socket_ask(int fd, AttachRequest request, AttachReader& reader, AttachMessage& reply,
                     int timeout_ms);
