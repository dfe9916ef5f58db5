#include "door/sysop_attach.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "door/text_util.h"
#include "platform/attach_protocol.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/node_socket.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/terminal_view.h"
#include "platform/wait.h"

namespace {

// How long a node has to answer before it counts as not answering.
constexpr int answer_timeout_ms = 3000;
// Keys the node has not taken yet beyond this are dropped rather than held without end.
constexpr std::size_t most_keys_held = 4096;
// The attach wakes up at least this often even when nothing happens.
constexpr int64_t idle_wait_us = 60'000'000;

std::string working_folder() {
  char path[4096];
  return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string(".");
}

std::string node_title(const NodeFacts& facts) {
  return facts.node > 0 ? "node " + std::to_string(facts.node)
                        : "the node of process " + std::to_string(facts.pid);
}

std::string connect_failure(const std::string& path, ConnectResult result, int error) {
  switch (result) {
    case ConnectResult::no_socket:
      return "No node is running there: there is no socket " + path + " in " + working_folder() +
             ".";
    case ConnectResult::stale:
      return "The node of " + path + " is not running: the socket is left from a node that ended.";
    case ConnectResult::not_allowed:
      return "Not allowed to attach to " + path + ": the socket belongs to another user.";
    case ConnectResult::connected:
    case ConnectResult::failed:
      break;
  }
  return "Can not connect to " + path + ": " + std::strerror(error);
}

// The node's side of the attach as the wait sees it: the screen's changes go into this
// program's copy of the console screen, and the keys typed here go out.
class NodeLink : public WaitSource {
 public:
  NodeLink(int fd, AttachReader reader) : fd_(fd), reader_(std::move(reader)) {}

  int wait_fd() const override { return fd_; }
  short wait_events() const override { return out_.empty() ? 0 : POLLOUT; }
  bool input_pending() override {
    // Messages that came along with the welcome are taken before the first sleep.
    take_messages();
    const bool news = changed_;
    changed_ = false;
    return news || !ended_.empty();
  }
  void on_ready(short revents) override {
    if (fd_ < 0) return;
    if ((revents & POLLOUT) != 0) flush();
    if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char bytes[8192];
    const ssize_t got = syscalls().recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      end("The node hung up.");
      return;
    }
    reader_.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
    take_messages();
  }

  void send_keys(const std::deque<int>& keys) {
    if (fd_ < 0 || keys.empty()) return;
    if (out_.size() < most_keys_held) out_ += attach_keys_messages(keys);
    flush();
  }
  const std::string& ended() const { return ended_; }

 private:
  void take_messages() {
    AttachMessage message;
    while (fd_ >= 0 && reader_.next(message)) {
      if (message.type == AttachType::bye) {
        end(message.payload.empty() ? "The node has ended." : message.payload);
        return;
      }
      if (attach_apply_screen(message, console_screen())) changed_ = true;
    }
    if (reader_.broken()) end("The node sent something that is not a screen.");
  }
  void flush() {
    while (fd_ >= 0 && !out_.empty()) {
      const ssize_t sent =
          syscalls().send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        out_.erase(0, static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else {
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        end("The node hung up.");
      }
    }
  }
  void end(std::string why) {
    if (ended_.empty()) ended_ = std::move(why);
    if (fd_ >= 0) syscalls().close(fd_);
    fd_ = -1;
  }

  int fd_;
  AttachReader reader_;
  std::string out_;
  std::string ended_;
  bool changed_ = false;
};

// Keys typed on this terminal until the detach key; true when it came. An extended key's scan
// code always comes with its 0.
bool forward_keys(NodeLink& link) {
  std::deque<int> keys;
  bool detach = false;
  while (console_key_waiting()) {
    const int key = console_read_key();
    if (key == 0) {
      keys.push_back(0);
      keys.push_back(console_read_key() & 0xFF);
      continue;
    }
    if (key == detach_key) {
      detach = true;
      break;
    }
    keys.push_back(key);
  }
  link.send_keys(keys);
  return detach;
}

std::vector<std::string> node_sockets_here() {
  std::vector<std::string> names = names_in_folder(".");
  std::erase_if(names, [](const std::string& name) { return !node_socket_name_matches(name); });
  return names;
}

RunningNode ask_node(const std::string& socket) {
  RunningNode listed;
  listed.socket = socket;
  ConnectResult result = ConnectResult::failed;
  const int fd = node_socket_connect(socket, result);
  if (fd < 0) {
    listed.stale = result == ConnectResult::stale;
    listed.trouble = result == ConnectResult::stale ? "not running (left by a node that ended)"
                                                    : "can not be reached";
    return listed;
  }
  AttachReader reader;
  AttachMessage reply;
  if (node_socket_ask(fd, AttachRequest::list, reader, reply, answer_timeout_ms) &&
      reply.type == AttachType::facts && attach_decode_facts(reply.payload, listed.facts)) {
    listed.answered = true;
  } else {
    listed.trouble = "not answering";
  }
  syscalls().close(fd);
  return listed;
}

// A name as the list prints it: nothing from a drop file may drive the sysop's terminal.
std::string listed(std::string_view text) { return text.empty() ? "-" : printable(text); }

// `text` cut to `width` columns.
std::string cut_to(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

// `text` in lines of up to `width` columns, broken at blanks where it can be; one line at least.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  while (text.size() > width) {
    std::size_t cut = text.rfind(' ', width);
    if (cut == std::string_view::npos || cut == 0) cut = width;
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  lines.emplace_back(text);
  return lines;
}

// Nodes by number, then those named by process id.
bool listed_before(const RunningNode& a, const RunningNode& b) {
  const int32_t node_a = a.answered && a.facts.node > 0 ? a.facts.node : INT32_MAX;
  const int32_t node_b = b.answered && b.facts.node > 0 ? b.facts.node : INT32_MAX;
  if (node_a != node_b) return node_a < node_b;
  return a.socket < b.socket;
}

}  // namespace

std::string attach_socket_path(std::string_view node) {
  const bool number =
      !node.empty() && node.size() <= 9 &&
      std::all_of(node.begin(), node.end(), [](char c) { return c >= '0' && c <= '9'; });
  // There is no node 0: a 0 is taken as the name it is, which no socket has.
  if (number && std::stoi(std::string(node)) > 0) {
    return node_socket_name(std::stoi(std::string(node)), 0);
  }
  return std::string(node);
}

int sysop_attach(std::string_view node) {
  const std::string path = attach_socket_path(node);
  if (node.empty()) {
    std::fprintf(stderr, "Attach to which node? Give its number or its socket: /attach:1\n");
    return 1;
  }
  ConnectResult result = ConnectResult::failed;
  const int fd = node_socket_connect(path, result);
  if (fd < 0) {
    std::fprintf(stderr, "%s\n", connect_failure(path, result, errno).c_str());
    return 1;
  }
  if (syscalls().isatty(STDIN_FILENO) == 0 || syscalls().isatty(STDOUT_FILENO) == 0) {
    syscalls().close(fd);
    std::fprintf(stderr, "Attaching to a node needs a terminal.\n");
    return 1;
  }
  AttachReader reader;
  AttachMessage reply;
  if (!node_socket_ask(fd, AttachRequest::attach, reader, reply, answer_timeout_ms)) {
    syscalls().close(fd);
    std::fprintf(stderr, "The node of %s did not answer.\n", path.c_str());
    return 1;
  }
  NodeFacts facts;
  if (reply.type == AttachType::refused || reply.type != AttachType::welcome ||
      !attach_decode_facts(reply.payload, facts)) {
    syscalls().close(fd);
    const std::string why =
        reply.type == AttachType::refused ? reply.payload : "It did not answer as a node does.";
    std::fprintf(stderr, "Can not attach to %s. %s\n", path.c_str(), why.c_str());
    return 1;
  }

  const std::string title = node_title(facts);
  const std::string note = "Attached to " + title + ". Press CTRL-\\ to detach.";
  std::printf("%s\n", note.c_str());
  std::fflush(stdout);
  NodeLink link(fd, std::move(reader));
  wait_source_add(&link);
  terminal_view_note(note);
  if (!console_attach_terminal()) {
    wait_source_remove(&link);
    std::fprintf(stderr, "Can not draw on this terminal (is TERM right?).\n");
    return 1;
  }
  bool detached = false;
  bool signalled = false;
  try {
    while (link.ended().empty()) {
      wait_until(clock_source().monotonic_us() + idle_wait_us);
      if (forward_keys(link)) {
        detached = true;
        break;
      }
    }
  } catch (const ProgramExit&) {
    signalled = true;
  }
  console_present();
  console_detach();
  terminal_view_note("");
  wait_source_remove(&link);
  if (detached || signalled) {
    std::printf("\nDetached from %s; the caller's session goes on.\n", title.c_str());
  } else {
    std::printf("\n%s: %s\n", title.c_str(), link.ended().c_str());
  }
  return signalled ? 1 : 0;
}

std::vector<RunningNode> running_nodes() {
  std::vector<RunningNode> nodes;
  for (const std::string& socket : node_sockets_here()) nodes.push_back(ask_node(socket));
  return nodes;
}

std::string node_list_text(std::vector<RunningNode> nodes) {
  std::sort(nodes.begin(), nodes.end(), listed_before);
  constexpr int caller_width = 24;
  constexpr std::size_t doing_column = 4 + 1 + caller_width + 1 + 7 + 1 + 6 + 2;
  constexpr std::size_t doing_width = node_list_width - doing_column;
  char row[256];
  std::snprintf(row, sizeof row, "%-4s %-*s %7s %6s  %s\n", "Node", caller_width, "Caller",
                "Minutes", "Sysops", "Doing");
  std::string text = row;
  for (const RunningNode& node : nodes) {
    if (!node.answered) {
      // A socket nobody answers on: its name and why, cut at the edge.
      text += cut_to("-    " + listed(node.socket) + ": " + node.trouble, node_list_width) + "\n";
      continue;
    }
    const NodeFacts& facts = node.facts;
    const std::string number = facts.node > 0 ? std::to_string(facts.node) : "-";
    const std::vector<std::string> doing = wrapped(listed(facts.doing), doing_width);
    std::snprintf(row, sizeof row, "%-4.4s %-*.*s %7d %6d  ", number.c_str(), caller_width,
                  caller_width, listed(facts.caller).c_str(), facts.minutes_left, facts.viewers);
    text += row + doing.front() + "\n";
    for (std::size_t more = 1; more < doing.size(); ++more) {
      text += std::string(doing_column, ' ') + doing[more] + "\n";
    }
    // A node by process id is reached by its socket's name.
    if (facts.node <= 0 || node.socket != node_socket_name(facts.node, 0)) {
      text += cut_to("     /attach:" + listed(node.socket), node_list_width) + "\n";
    }
  }
  return text;
}

int sysop_list_nodes() {
  std::vector<RunningNode> nodes = running_nodes();
  if (nodes.empty()) {
    std::printf("No nodes are running in %s.\n", working_folder().c_str());
    return 0;
  }
  std::fputs(node_list_text(std::move(nodes)).c_str(), stdout);
  return 0;
}
