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
#include <deque>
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
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares without an early exit, so the time taken tells nothing of how much of a
// guessed state was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The target with its query and fragment hidden, as the reports of refused requests show it.
std::string without_query(std::string_view target) {
  // judge_request leaves the target empty when it is malformed, so such a request is reported
  // without any of its text.
  if (target.empty()) return "/…";
  const std::size_t query = target.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(target);
  return std::string(target.substr(0, query)) + "?…";
}

// Resetting to -1 makes a second call harmless: the listener's thread closes its socket and
// ~Listener calls this again, by which time the number may belong to another descriptor.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Unusable ports are skipped rather than refused: [0, 8080, 70000] leaves 8080. It fails only when
// no port remains.
std::expected<ListenerConfig, std::string> listener_config_from_args(const tessera::json::Value& args) {
  const tessera::json::Value* config = args.find("config");
  ListenerConfig listener;
  if (config != nullptr) {
    if (const auto* ports = config->find("ports"); ports != nullptr && ports->is_array()) {
      for (const auto& port : ports->items()) {
        // The range is checked before the narrowing cast, which would otherwise turn 65616 into
        // port 80.
        if (port.kind() == tessera::json::Kind::U64 && port.as_u64() > 0 && port.as_u64() <= 65535) {
          listener.ports.push_back(static_cast<std::uint16_t>(port.as_u64()));
        }
      }
    }
    if (const auto* response = config->find("response"); response != nullptr && response->is_string()) {
      listener.response = response->str();
    }
    // The state of the authorisation the page opened: only a redirect that carries it counts.
    if (const auto* state = config->find("state"); state != nullptr && state->is_string()) listener.state = state->str();
  }
  if (listener.ports.empty()) return std::unexpected(std::string("start needs config.ports, a list of port numbers"));
  return listener;
}

// Returns the decoded value of the first parameter called `name`, or nullopt when it is absent or
// badly escaped. Names are compared undecoded. For "/cb?code=a%2Fb&state=x#y", "code" gives "a/b"
// and "state" gives "x".
std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // Without '=', eq is npos and the whole pair is the name, so a bare "code" counts as present
    // with an empty value.
    if (pair.substr(0, eq) != name) continue;
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        value.push_back(' ');
      } else if (raw[i] != '%') {
        value.push_back(raw[i]);
      } else {
        // Both digits must lie inside the value: "%2F" has size 3 and passes 2 < 3, giving 2 * 16
        // + 15 = 47, a slash; "%2" fails 2 < 2 and voids the parameter.
        const int hi = i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(raw[i + 2]) : -1;
        if (lo < 0) return std::nullopt;
        value.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      }
    }
    return value;
  }
  return std::nullopt;
}

// Classifies a request by its first line alone. Anything but a GET with HTTP/1.x is NotHttp; the
// target must then be well formed before its parameters are read.
RequestVerdict judge_request(std::string_view head, std::string_view expected_state) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  if (!line.starts_with("GET ")) return {RequestVerdict::Kind::NotHttp, {}};
  const std::size_t end = line.find(' ', 4);
  if (end == std::string_view::npos || !line.substr(end + 1).starts_with("HTTP/1.")) {
    return {RequestVerdict::Kind::NotHttp, {}};
  }
  const std::string_view target = line.substr(4, end - 4);
  bool well_formed = !target.empty() && target[0] == '/';
  // Only visible ASCII passes, so control characters and raw high bytes never reach the URL
  // handlers.
  for (const unsigned char c : target) well_formed = well_formed && c > 0x20 && c < 0x7F;
  if (!well_formed) return {RequestVerdict::Kind::Invalid, {}};
  if (target == "/favicon.ico") return {RequestVerdict::Kind::Favicon, std::string(target)};
  const std::optional<std::string> state = query_parameter(target, "state");
  // An empty expected state matches nothing, so no request counts as a redirect then. A code is
  // required too: "/cb?error=denied&state=S" is Invalid even with the right state. The path is not
  // compared.
  const bool redirect = !expected_state.empty() && state && same_secret(*state, expected_state) &&
                        query_parameter(target, "code").has_value();
  return {redirect ? RequestVerdict::Kind::Redirect : RequestVerdict::Kind::Invalid, std::string(target)};
}

// Shared by the map and the listener's thread. Once that thread runs, the connections and
// `reported` belong to it alone; other threads use only stop() and `finished`.
struct RedirectListeners::Listener {
  // One client: its request as read so far, then the answer still to send.
  struct Connection {
    int fd = -1;
    // Fixed when the client is accepted and not extended by traffic, so a slow sender cannot hold
    // its place longer.
    std::chrono::steady_clock::time_point deadline;
    std::string in;
    std::string out;
    // Switches the connection from being polled for reading and handled by receive() to being
    // polled for writing and handled by flush().
    bool answering = false;
  };

  int socket = -1;
  int wake = -1;  // an eventfd that cancel() writes to
  std::uint16_t port = 0;
  std::string page;
  std::string state;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds connection_time{};
  UrlHandler on_url;
  UrlHandler on_invalid;
  bool reported = false;
  std::deque<Connection> connections;  // oldest first
  // Set by the listener's thread once its socket is closed.
  std::promise<void> done;
  // Must stay declared after `done`, from which it is initialised. It is shared so that several
  // callers can wait for the same end.
  std::shared_future<void> finished = done.get_future().share();

  // The eventfd stays open until here, after the thread has ended, so a late stop() still writes
  // to a valid descriptor. A listener whose bind failed is also cleaned up here.
  ~Listener() {
    close_fd(socket);
    close_fd(wake);
    for (Connection& c : connections) close_fd(c.fd);
  }

  void stop() const {
    // An eventfd takes an eight-byte count. run() never reads it back, so the wake-up stays
    // pending even when it comes before the next poll.
    const std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  }

  std::string url_of(std::string_view target) const { return fmt::format("http://127.0.0.1:{}{}", port, target); }

  // Sends what the connection still owes without waiting; false once it is done with.
  static bool flush(Connection& c) {
    // Both a complete answer and a failed send return false, since the caller closes the
    // connection either way; true means the socket's buffer is full and the rest waits for
    // POLLOUT.
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    return false;
  }

  // Reads what the client sent; once its request head is complete, queues the answer
  // and reports the request. False when the connection is done with.
  bool receive(Connection& c) {
    char buffer[2048];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    c.in.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = c.in.find("\r\n\r\n");
    // The limit applies while the head is incomplete, so `in` can exceed it by at most one buffer
    // of 2048 bytes.
    if (end == std::string::npos) return c.in.size() <= MAX_REQUEST_HEAD;
    const RequestVerdict verdict = judge_request(std::string_view(c.in).substr(0, end + 4), state);
    c.answering = true;
    switch (verdict.kind) {
      case RequestVerdict::Kind::NotHttp:
        return false;
      case RequestVerdict::Kind::Favicon:
        c.out = kNotFound;
        return flush(c);
      case RequestVerdict::Kind::Invalid: {
        c.out = kBadRequest;
        // The answer is sent before the handler runs, so a slow handler does not delay what fits
        // into the socket's buffer.
        const bool open = flush(c);
        if (on_invalid) on_invalid(url_of(without_query(verdict.target)));
        return open;
      }
      case RequestVerdict::Kind::Redirect: {
        c.out = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                            "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                            page.size(), page);
        const bool open = flush(c);
        // A repeated redirect, such as a page reload, still gets the page but does not call on_url
        // again.
        if (!reported) {
          reported = true;
          on_url(url_of(verdict.target));
        }
        return open;
      }
    }
    return false;
  }

  void accept_all() {
    while (true) {
      // The listening socket is non-blocking, so this fails once no client is waiting and ends the
      // loop. Linux does not pass that mode on to accepted sockets, hence the flags.
      const int client = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) return;
      // Every place held: the oldest gives way, so held connections never keep a new one out.
      if (connections.size() >= MAX_CONNECTIONS) {
        close_fd(connections.front().fd);
        connections.pop_front();
      }
      connections.push_back({client, std::chrono::steady_clock::now() + connection_time, {}, {}, false});
    }
  }

  void run() {
    std::vector<pollfd> fds;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return;
      // A connection past its time is closed, however far it got.
      std::erase_if(connections, [&](Connection& c) {
        if (now < c.deadline) return false;
        close_fd(c.fd);
        return true;
      });
      auto next = deadline;
      for (const Connection& c : connections) next = std::min(next, c.deadline);
      // Rounded up: with 0.4 ms left, rounding down would poll with a timeout of 0 and spin until
      // the deadline.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
      fds.assign({{socket, POLLIN, 0}, {wake, POLLIN, 0}});
      for (const Connection& c : connections) fds.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait.count(), 1000)));
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;
      // Checked before the connections, so a cancel wins over requests that became readable in the
      // same round.
      if (fds[1].revents != 0) return;
      // The connections polled are the first fds.size() - 2 of the list: accept_all adds behind them.
      for (std::size_t i = fds.size() - 2; i-- > 0;) {
        Connection& c = connections[i];
        if (fds[i + 2].revents == 0) continue;
        const bool open = c.answering ? flush(c) : receive(c);
        if (!open) {
          close_fd(c.fd);
          connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      // Comes last because accept_all may drop the oldest connection, which would shift every
      // index used above.
      if (fds[0].revents != 0) accept_all();
    }
  }
};

// Stops all listeners before waiting for any, so they wind down together. The map is emptied under
// the lock but the waits happen outside it, because a handler still running may call cancel().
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

// Tries the ports in order and returns the first that can be bound. A refused port only adds to
// the error text, which is returned when all fail; failing to create a descriptor ends the attempt
// at once.
std::expected<std::uint16_t, std::string> RedirectListeners::start(const ListenerConfig& config, UrlHandler on_url,
                                                                   UrlHandler on_invalid) {
  if (config.ports.empty()) return std::unexpected(std::string("no port to listen on"));
  std::string errors;
  for (const std::uint16_t port : config.ports) {
    auto listener = std::make_shared<Listener>();
    listener->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
        ::listen(listener->socket, static_cast<int>(2 * MAX_CONNECTIONS)) != 0) {
      if (!errors.empty()) errors += "; ";
      errors += fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(errno));
      continue;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener->socket, reinterpret_cast<sockaddr*>(&addr), &len);
    // Read back from the socket because a configuration with port 0 lets the kernel choose;
    // listener_config_from_args never yields 0, but another caller may.
    listener->port = ntohs(addr.sin_port);
    listener->page = config.response.value_or(std::string(kDefaultPage));
    listener->deadline = std::chrono::steady_clock::now() + config.lifetime;
    listener->state = config.state;
    listener->connection_time = config.connection_time;
    // Moving the handlers inside the loop works because every path from here returns, so no later
    // port needs them.
    listener->on_url = std::move(on_url);
    listener->on_invalid = std::move(on_invalid);
    // The captured shared_ptr keeps the listener alive until its thread ends, even after cancel()
    // has removed it from the map.
    std::thread([listener] {
      current_listener = listener.get();
      listener->run();
      close_fd(listener->socket);
      for (auto& connection : listener->connections) close_fd(connection.fd);
      listener->connections.clear();
      // Comes after the sockets are closed, so whoever waited on `finished` can bind the port
      // again at once.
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

// Does nothing for an unknown port. For a listener whose lifetime has already ended, the wait
// returns immediately.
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
  // Never deleted, so its destructor does not run at program exit and exit does not wait for
  // listener threads.
  static auto* listeners = new RedirectListeners();
  return *listeners;
}

}  // namespace trovia::oauth
