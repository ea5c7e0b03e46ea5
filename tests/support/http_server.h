// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's HTTP clients:
// fixed replies by path, every request recorded. One thread serves one
// connection at a time and closes it after its reply. A request's body (by its
// Content-Length) is read before the reply.
//
//   LoopbackHttpServer server;
//   server.route("/latest.json", 200, manifest_text);
//   http::get(server.url("/latest.json"));
//
// A streamed route sends a body of `length` bytes that repeats a pattern, made
// as it is sent (a hostile server's endless reply): body_bytes_sent() tells how
// much of it the client took before it closed the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessera::testing {

class LoopbackHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type;
    std::uint64_t streamed_length = 0;  // > 0: `body` is the pattern repeated to this length
  };

  LoopbackHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  void route(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = Reply{status, std::move(body), "", 0};
  }
  void route_streamed(const std::string& path, int status, std::string content_type, std::string pattern,
                      std::uint64_t length) {
    std::lock_guard lock(mutex_);
    routes_[path] = Reply{status, std::move(pattern), std::move(content_type), length};
  }
  // Body bytes that the last reply got out before the client went away.
  std::uint64_t body_bytes_sent() const { return body_bytes_sent_; }
  // The request targets ("/latest.json") in the order they came.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < (1 << 16)) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // The body, by its length, so that the reply does not meet unread bytes.
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t header_end = request.find("\r\n\r\n") + 4;
    if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos && at < header_end) {
      const std::uint64_t length = std::strtoull(request.c_str() + at + 17, nullptr, 10);
      std::uint64_t have = request.size() - header_end;
      while (have < length) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        have += static_cast<std::uint64_t>(n);
      }
    }
    const std::size_t sp1 = request.find(' ');
    const std::size_t sp2 = request.find(' ', sp1 + 1);
    const std::string target = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply reply{404, "not found", "", 0};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      if (auto it = routes_.find(target); it != routes_.end()) reply = it->second;
    }
    const std::uint64_t length = reply.streamed_length > 0 ? reply.streamed_length : reply.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " + std::to_string(length) +
                       "\r\n" + (reply.content_type.empty() ? "" : "Content-Type: " + reply.content_type + "\r\n") +
                       "Connection: close\r\n\r\n";
    body_bytes_sent_ = 0;
    if (!send_all(client, head)) return;
    if (reply.streamed_length == 0) {
      if (send_all(client, reply.body)) body_bytes_sent_ = reply.body.size();
      return;
    }
    std::string chunk;
    while (!reply.body.empty() && chunk.size() < (std::size_t{1} << 16)) chunk += reply.body;
    for (std::uint64_t sent = 0; sent < length && !chunk.empty();) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - sent));
      if (!send_all(client, std::string_view(chunk).substr(0, n))) return;
      sent += n;
      body_bytes_sent_ = sent;
    }
  }

  bool send_all(int client, std::string_view out) {
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> body_bytes_sent_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
};

}  // namespace tessera::testing
