#include "platform/node_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/syscalls.h"
#include "platform/wait.h"

namespace {

constexpr std::string_view name_prefix = "wallscrib-";
constexpr std::string_view name_suffix = ".sock";
// Connections that have not said what they want yet, besides the attached ones.
constexpr std::size_t most_connections = node_socket_most_viewers + 4;
// Reads of one connection per wait, so a chatty peer cannot hold the node.
constexpr int reads_per_wake = 8;
// How long the socket is left alone after a connection could not be taken (the node is out of
// descriptors or memory): the connection stays queued and the socket ready, and polling it
// meanwhile would keep every wait from sleeping.
constexpr int64_t accept_pause_us = 1'000'000;

// No socket of ours may land on standard input, output or error when one of them is closed.
int off_standard_descriptors(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = syscalls().fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  syscalls().close(fd);
  return moved;
}

bool socket_address(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Somebody answers on the socket at `path`: a connection goes through or waits in its queue.
// A refused one means nobody listens there any more.
bool answered(const std::string& path, bool& refused) {
  refused = false;
  sockaddr_un address{};
  if (!socket_address(path, address)) return false;
  const int fd = syscalls().socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int result =
      syscalls().connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  syscalls().close(fd);
  if (result == 0 || error == EAGAIN || error == EINPROGRESS) return true;
  refused = error == ECONNREFUSED;
  return false;
}

// The socket at `name` is this user's and nobody listens on it: its node has gone. It is looked
// at through a descriptor of the name itself, so a symbolic link is never followed; `found` is
// what the name named then.
bool socket_stale(const std::string& name, struct stat& found) {
  const int fd = syscalls().open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool refused = false;
  const bool ours =
      syscalls().fstat(fd, &found) == 0 && S_ISSOCK(found.st_mode) && found.st_uid == geteuid();
  // Connecting through the descriptor reaches the very socket that was looked at.
  const bool stale = ours && !answered("/proc/self/fd/" + std::to_string(fd), refused) && refused;
  syscalls().close(fd);
  return stale;
}

// A stale socket at `name` is removed, only while the name still names that socket.
bool remove_if_stale(const std::string& name) {
  struct stat found {};
  if (!socket_stale(name, found)) return false;
  struct stat now {};
  if (syscalls().lstat(name.c_str(), &now) != 0 || now.st_dev != found.st_dev ||
      now.st_ino != found.st_ino) {
    return false;
  }
  return syscalls().unlink(name.c_str()) == 0;
}

// The node sockets in the working directory that `take` takes, looked at under the folder's
// lock: then no node is between making its socket and listening on it, when a connection would
// be refused though the node is alive.
std::vector<std::string> sockets_taken(bool (*take)(const std::string& name)) {
  FolderLock lock;
  std::vector<std::string> taken;
  for (const std::string& name : names_in_folder(".")) {
    if (node_socket_name_matches(name) && take(name)) taken.push_back(name);
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

bool send_all_now(int fd, std::string& out) {
  while (!out.empty()) {
    const ssize_t sent = syscalls().send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      out.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

class NodeServer;

// One program on the node's socket: a sysop's view, or the list of nodes asking for facts.
class Connection : public WaitSource {
 public:
  Connection(NodeServer& server, int fd) : server_(server), fd_(fd) {}
  ~Connection() override { hang_up(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool dead() const { return fd_ < 0; }
  bool attached() const { return attached_ && fd_ >= 0; }

  int wait_fd() const override { return fd_; }
  short wait_events() const override { return out_.empty() ? 0 : POLLOUT; }
  bool input_pending() override {
    const bool news = typed_;
    typed_ = false;
    return news;
  }
  void on_ready(short revents) override;
  // An attached viewer that has taken all it was sent is sent what changed since.
  void before_sleep() override {
    if (!attached() || !out_.empty()) return;
    out_ += attach_screen_update(console_screen(), view_);
    flush();
  }

  // The node ends: what is left of the screen and a goodbye, as far as the socket takes them.
  void farewell(std::string_view why) {
    if (attached()) {
      if (out_.empty()) out_ += attach_screen_update(console_screen(), view_);
      out_ += attach_encode(AttachType::bye, why);
      send_all_now(fd_, out_);
    }
    hang_up();
  }

 private:
  void take(const AttachMessage& message);
  void flush() {
    if (fd_ < 0) return;
    if (!send_all_now(fd_, out_)) {
      hang_up();
      return;
    }
    if (out_.empty() && closing_) hang_up();
  }
  void hang_up() {
    if (fd_ >= 0) syscalls().close(fd_);
    fd_ = -1;
  }

  NodeServer& server_;
  int fd_;
  AttachReader reader_;
  std::string out_;
  ViewerState view_;
  bool greeted_ = false;
  bool attached_ = false;
  bool closing_ = false;  // hang up once everything queued is sent
  bool typed_ = false;
};

class NodeServer : public WaitSource {
 public:
  NodeServer(int fd, std::string name, int number, std::function<NodeFacts()> facts)
      : fd_(fd), name_(std::move(name)), number_(number), facts_(std::move(facts)) {
    struct stat info {};
    if (syscalls().lstat(name_.c_str(), &info) == 0) {
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
  }
  ~NodeServer() override {
    for (auto& connection : connections_) wait_source_remove(connection.get());
    if (fd_ >= 0) syscalls().close(fd_);
  }
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  const std::string& name() const { return name_; }
  int number() const { return number_; }

  int wait_fd() const override { return paused_until_us_ >= 0 ? -1 : fd_; }
  int64_t next_event_us() const override { return paused_until_us_; }
  void on_ready(short revents) override {
    if ((revents & POLLIN) == 0) return;
    for (;;) {
      int fd = syscalls().accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // A connection that gave up while queued leaves the next one to take.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          paused_until_us_ = clock_source().monotonic_us() + accept_pause_us;
        }
        return;
      }
      fd = off_standard_descriptors(fd);
      if (fd < 0) continue;
      if (!same_user(fd)) {
        syscalls().close(fd);
        continue;
      }
      reap();
      if (connections_.size() >= most_connections) drop_oldest_unattached();
      if (connections_.size() >= most_connections) {
        syscalls().close(fd);
        continue;
      }
      connections_.push_back(std::make_unique<Connection>(*this, fd));
      wait_source_add(connections_.back().get());
    }
  }
  void before_sleep() override {
    reap();
    if (paused_until_us_ >= 0 && clock_source().monotonic_us() >= paused_until_us_) {
      paused_until_us_ = -1;
    }
  }

  NodeFacts facts() const {
    NodeFacts facts = facts_ ? facts_() : NodeFacts{};
    facts.pid = static_cast<int32_t>(getpid());
    facts.viewers = static_cast<uint8_t>(viewers());
    return facts;
  }
  int viewers() const {
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return c->attached(); }));
  }

  void close_all(std::string_view why) {
    for (auto& connection : connections_) connection->farewell(why);
    reap();
    if (fd_ >= 0) syscalls().close(fd_);
    fd_ = -1;
    // Only this node's own socket is removed: another node may have taken the name since.
    struct stat info {};
    if (syscalls().lstat(name_.c_str(), &info) == 0 && info.st_dev == device_ &&
        info.st_ino == inode_) {
      syscalls().unlink(name_.c_str());
    }
  }

 private:
  // Only the sysop's own account (or root) may see and type on the console; the socket's mode
  // already says so, this holds also when the folder's permissions do not.
  static bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (syscalls().getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == geteuid() || peer.uid == 0;
  }
  void reap() {
    for (auto& connection : connections_) {
      if (connection->dead()) wait_source_remove(connection.get());
    }
    std::erase_if(connections_, [](const auto& c) { return c->dead(); });
  }
  void drop_oldest_unattached() {
    const auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                     [](const auto& c) { return !c->attached(); });
    if (oldest == connections_.end()) return;
    wait_source_remove(oldest->get());
    connections_.erase(oldest);
  }

  int fd_;
  std::string name_;
  int number_;  // the node number the name carries; 0 for a name by process id
  std::function<NodeFacts()> facts_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // The socket is not polled until then (-1: it is).
  int64_t paused_until_us_ = -1;
  std::vector<std::unique_ptr<Connection>> connections_;
};

std::unique_ptr<NodeServer>& server() {
  static std::unique_ptr<NodeServer> instance;
  return instance;
}

void Connection::on_ready(short revents) {
  if (fd_ < 0) return;
  if ((revents & POLLOUT) != 0) flush();
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  for (int reads = 0; reads < reads_per_wake && fd_ >= 0; ++reads) {
    char bytes[1024];
    const ssize_t got = syscalls().recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      hang_up();
      return;
    }
    reader_.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
    AttachMessage message;
    while (fd_ >= 0 && reader_.next(message)) take(message);
    if (reader_.broken()) hang_up();
  }
}

void Connection::take(const AttachMessage& message) {
  if (closing_) return;
  if (!greeted_) {
    AttachRequest request{};
    greeted_ = true;
    if (message.type != AttachType::hello || !attach_read_hello(message.payload, request)) {
      out_ += attach_encode(AttachType::refused,
                            "This node speaks another version of the attach protocol.");
      closing_ = true;
    } else if (request == AttachRequest::list) {
      out_ += attach_encode(AttachType::facts, attach_encode_facts(server_.facts()));
      closing_ = true;
    } else if (server_.viewers() >= node_socket_most_viewers) {
      out_ += attach_encode(AttachType::refused, "This node already has " +
                                                     std::to_string(node_socket_most_viewers) +
                                                     " sysops attached.");
      closing_ = true;
    } else {
      attached_ = true;
      out_ += attach_encode(AttachType::welcome, attach_encode_facts(server_.facts()));
      out_ += attach_screen_update(console_screen(), view_);
    }
    flush();
    return;
  }
  if (attached_ && message.type == AttachType::keys) {
    std::string keys;
    if (attach_decode_keys(message.payload, keys) && !keys.empty()) {
      console_type(keys);
      typed_ = true;
    }
  }
}

// Takes `name` as node_socket_claim does, with the folder's lock held by the caller.
int claim_in_locked_folder(const std::string& name, SocketClaim& claim) {
  sockaddr_un address{};
  claim = SocketClaim::failed;
  if (!socket_address(name, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  struct stat info {};
  if (syscalls().lstat(name.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
      claim = S_ISLNK(info.st_mode)     ? SocketClaim::symbolic_link
              : !S_ISSOCK(info.st_mode) ? SocketClaim::not_a_socket
                                        : SocketClaim::another_users;
      return -1;
    }
    bool refused = false;
    if (answered(name, refused)) {
      claim = SocketClaim::live_node;
      return -1;
    }
    if (!refused) {
      claim = SocketClaim::not_ours;
      return -1;
    }
    // Nobody listens: the node that made it was killed. The name is free again.
    if (syscalls().unlink(name.c_str()) != 0 && errno != ENOENT) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  const int fd = off_standard_descriptors(
      syscalls().socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd < 0) return -1;
  // Made with mode 0600 from the start: there is no moment when others could connect.
  const mode_t saved_mask = umask(0177);
  const int bound =
      syscalls().bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(saved_mask);
  if (bound != 0 || syscalls().listen(fd, 8) != 0) {
    const int error = errno;
    if (bound == 0) syscalls().unlink(name.c_str());
    syscalls().close(fd);
    errno = error;
    return -1;
  }
  claim = SocketClaim::taken;
  return fd;
}

}  // namespace

std::string node_socket_name(int node, int pid) {
  return std::string(name_prefix) +
         (node > 0 ? "node" + std::to_string(node) : "pid" + std::to_string(pid)) +
         std::string(name_suffix);
}

bool node_socket_name_matches(std::string_view name) {
  return name.size() > name_prefix.size() + name_suffix.size() && name.starts_with(name_prefix) &&
         name.ends_with(name_suffix);
}

int node_socket_claim(const std::string& name, SocketClaim& claim) {
  FolderLock lock;
  return claim_in_locked_folder(name, claim);
}

int node_socket_claim_lowest(int& node, SocketClaim& claim) {
  // One lock over the whole look: two nodes starting at once never both find a number free.
  FolderLock lock;
  for (node = 1;; ++node) {
    const int fd = claim_in_locked_folder(node_socket_name(node, 0), claim);
    if (fd >= 0 || claim == SocketClaim::failed) {
      if (fd < 0) node = 0;
      return fd;
    }
  }
}

std::vector<std::string> node_socket_sweep() { return sockets_taken(remove_if_stale); }

std::vector<std::string> node_sockets_stale() {
  return sockets_taken([](const std::string& name) {
    struct stat found {};
    return socket_stale(name, found);
  });
}

std::string node_socket_open(int node, std::function<NodeFacts()> facts, SocketClaim* by_number) {
  if (server()) return server()->name();
  node_socket_sweep();
  const int pid = static_cast<int>(getpid());
  SocketClaim claim = SocketClaim::failed;
  int fd = -1;
  if (node > 0) {
    fd = node_socket_claim(node_socket_name(node, 0), claim);
    if (by_number != nullptr) *by_number = claim;
  } else {
    fd = node_socket_claim_lowest(node, claim);
  }
  if (fd < 0) {
    // The number's socket belongs to a node that is still running (or to something else):
    // this node goes by its process id instead, so both can be reached.
    node = 0;
    fd = node_socket_claim(node_socket_name(0, pid), claim);
  }
  if (fd < 0) return "";
  server() = std::make_unique<NodeServer>(fd, node_socket_name(node, pid), node, std::move(facts));
  wait_source_add(server().get());
  return server()->name();
}

const std::string& node_socket_served() {
  static const std::string none;
  return server() ? server()->name() : none;
}

int node_socket_number() { return server() ? server()->number() : 0; }

int node_socket_viewers() { return server() ? server()->viewers() : 0; }

void node_socket_close(std::string_view why) {
  if (!server()) return;
  server()->close_all(why);
  wait_source_remove(server().get());
  server().reset();
}

int node_socket_connect(const std::string& path, ConnectResult& result) {
  result = ConnectResult::failed;
  sockaddr_un address{};
  if (!socket_address(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd =
      off_standard_descriptors(syscalls().socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd < 0) return -1;
  int connected = 0;
  do {
    connected = syscalls().connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const int error = errno;
    syscalls().close(fd);
    if (error == ENOENT) result = ConnectResult::no_socket;
    if (error == ECONNREFUSED) result = ConnectResult::stale;
    if (error == EACCES || error == EPERM) result = ConnectResult::not_allowed;
    errno = error;
    return -1;
  }
  result = ConnectResult::connected;
  return fd;
}

bool node_socket_ask(int fd, AttachRequest request, AttachReader& reader, AttachMessage& reply,
                     int timeout_ms) {
  std::string hello = attach_hello(request);
  while (!hello.empty()) {
    const ssize_t sent = syscalls().send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    hello.erase(0, static_cast<std::size_t>(sent));
  }
  for (;;) {
    if (reader.next(reply)) return true;
    if (reader.broken()) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = syscalls().poll(&ready, 1, timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char bytes[4096];
    const ssize_t got = syscalls().recv(fd, bytes, sizeof bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    reader.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
  }
}
