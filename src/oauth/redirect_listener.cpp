#include "src/oauth/redirect_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

namespace trovia::oauth {

namespace {

// The listener whose thread this is, so that a cancel from inside its own URL
// handler does not wait for itself.
thread_local const void* current_listener = nullptr;

constexpr std::string_view kDefaultPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>trovia</title></head>"
    "<body><p>You can close this window and return to trovia.</p></body></html>";
constexpr std::size_t kMaxRequest = 16 * 1024;

// The request target of an HTTP request head, or nullopt when it is not one we answer.
std::optional<std::string> request_target(std::string_view head) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  if (!line.starts_with("GET ")) return std::nullopt;
  const std::size_t end = line.find(' ', 4);
  if (end == std::string_view::npos || !line.substr(end + 1).starts_with("HTTP/1.")) return std::nullopt;
  const std::string_view target = line.substr(4, end - 4);
  if (target.empty() || target[0] != '/') return std::nullopt;
  for (const unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  return std::string(target);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

struct RedirectListeners::Listener {
  int socket = -1;
  int wake = -1;  // an eventfd that cancel() writes to
  std::uint16_t port = 0;
  std::string page;
  std::chrono::steady_clock::time_point deadline;
  UrlHandler on_url;
  bool reported = false;
  // Set by the listener's thread once its socket is closed.
  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();

  ~Listener() {
    if (socket >= 0) ::close(socket);
    if (wake >= 0) ::close(wake);
  }

  void stop() const {
    const std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  }

  // Reads one request from `client` and answers it; false when the wake fd fired.
  bool serve_one(int client) {
    std::string head;
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxRequest) return true;
      pollfd fds[2] = {{client, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, 5000) <= 0) return true;
      if (fds[1].revents != 0) return false;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto target = request_target(head);
    if (!target) return true;
    if (*target == "/favicon.ico") {
      send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return true;
    }
    send_all(client, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                                 "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                                 page.size()));
    send_all(client, page);
    if (!reported) {
      reported = true;
      on_url(fmt::format("http://127.0.0.1:{}{}", port, *target));
    }
    return true;
  }

  void run() {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (ready <= 0 || fds[0].revents == 0) continue;
      const int client = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const bool go_on = serve_one(client);
      ::close(client);
      if (!go_on) return;
    }
  }
};

RedirectListeners::~RedirectListeners() {
  std::map<std::uint16_t, std::shared_ptr<Listener>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(listeners_);
  }
  for (auto& [port, listener] : all) listener->stop();
  for (auto& [port, listener] : all) {
    if (current_listener != listener.get()) listener->finished.wait();
  }
}

std::expected<std::uint16_t, std::string> RedirectListeners::start(const ListenerConfig& config, UrlHandler on_url) {
  if (config.ports.empty()) return std::unexpected(std::string("no port to listen on"));
  std::string errors;
  for (const std::uint16_t port : config.ports) {
    auto listener = std::make_shared<Listener>();
    listener->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listener->wake = ::eventfd(0, EFD_CLOEXEC);
    if (listener->socket < 0 || listener->wake < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
    // Lets a new listener take the port while connections of the last one are in
    // TIME_WAIT; two listeners on one port are still refused.
    const int yes = 1;
    ::setsockopt(listener->socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listener->socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener->socket, 8) != 0) {
      if (!errors.empty()) errors += "; ";
      errors += fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(errno));
      continue;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener->socket, reinterpret_cast<sockaddr*>(&addr), &len);
    listener->port = ntohs(addr.sin_port);
    listener->page = config.response.value_or(std::string(kDefaultPage));
    listener->deadline = std::chrono::steady_clock::now() + config.lifetime;
    listener->on_url = std::move(on_url);
    std::thread([listener] {
      current_listener = listener.get();
      listener->run();
      ::close(listener->socket);
      listener->socket = -1;
      listener->done.set_value();
    }).detach();
    {
      std::lock_guard lock(mutex_);
      // A listener whose lifetime ended keeps its entry until the port is used again.
      listeners_[listener->port] = listener;
    }
    return listener->port;
  }
  return std::unexpected(errors);
}

void RedirectListeners::cancel(std::uint16_t port) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(port);
    if (it == listeners_.end()) return;
    listener = std::move(it->second);
    listeners_.erase(it);
  }
  listener->stop();
  // Inside the listener's own handler the port is freed as soon as it returns.
  if (current_listener != listener.get()) listener->finished.wait();
}

RedirectListeners& redirect_listeners() {
  static auto* listeners = new RedirectListeners();
  return *listeners;
}

}  // namespace trovia::oauth
