#include "src/oauth/redirect_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "tests/support/eventually.h"

namespace trovia::oauth {
namespace {

// Sends `request` to 127.0.0.1:port and returns the whole answer; nullopt when
// no connection could be made.
std::optional<std::string> round_trip(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string get(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target); }

// The local addresses of the listening TCP sockets on `port`, as /proc/net/tcp
// writes them ("0100007F" is 127.0.0.1).
std::vector<std::string> listening_addresses(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::vector<std::string> out;
  std::string line;
  std::getline(tcp, line);
  const std::string suffix = fmt::format(":{:04X}", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.ends_with(suffix)) out.push_back(local.substr(0, 8));
  }
  return out;
}

struct Received {
  std::mutex mutex;
  std::vector<std::string> urls;
  void add(std::string url) {
    std::lock_guard lock(mutex);
    urls.push_back(std::move(url));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return urls;
  }
};

TEST(RedirectListener, ListensOnLoopbackOnlyAndReportsTheFirstRedirectOnce) {
  RedirectListeners listeners;
  Received received;
  const auto port = listeners.start({.ports = {0}, .response = "<html><head></head>back</html>"},
                                    [&](std::string url) { received.add(std::move(url)); });
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(listening_addresses(*port), std::vector<std::string>{"0100007F"});

  EXPECT_EQ(round_trip(*port, "not http at all\r\n\r\n"), "");
  const auto favicon = round_trip(*port, get("/favicon.ico"));
  EXPECT_TRUE(favicon->starts_with("HTTP/1.1 404")) << *favicon;
  for (int i = 0; i < 2; ++i) {
    const auto answer = round_trip(*port, get("/?code=abc&state=xyz"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << *answer;
    EXPECT_TRUE(answer->ends_with("\r\n\r\n<html><head></head>back</html>")) << *answer;
  }
  EXPECT_EQ(received.all(), std::vector<std::string>{fmt::format("http://127.0.0.1:{}/?code=abc&state=xyz", *port)});
}

TEST(RedirectListener, CancelFreesThePortAndABusyPortIsRefused) {
  RedirectListeners listeners;
  const auto first = listeners.start({.ports = {0}}, [](std::string) {});
  ASSERT_TRUE(first) << first.error();
  const auto busy = listeners.start({.ports = {*first}}, [](std::string) {});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().starts_with(fmt::format("cannot listen on 127.0.0.1:{}:", *first))) << busy.error();

  // Served once (a connection in TIME_WAIT), cancelled, taken again at once.
  const auto answer = round_trip(*first, get("/?code=1&state=2"));
  EXPECT_TRUE(answer->find("return to trovia") != std::string::npos) << *answer;
  listeners.cancel(*first);
  EXPECT_FALSE(round_trip(*first, get("/")));
  const auto again = listeners.start({.ports = {*first}}, [](std::string) {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  listeners.cancel(*again);
  listeners.cancel(*again);  // a second cancel changes nothing
}

TEST(RedirectListener, CancelFromItsOwnHandlerAndTheLifetimeBothCloseIt) {
  RedirectListeners listeners;
  std::promise<void> handled;
  std::uint16_t port = 0;
  const auto started = listeners.start({.ports = {0}}, [&](std::string) {
    listeners.cancel(port);
    handled.set_value();
  });
  ASSERT_TRUE(started);
  port = *started;
  round_trip(port, get("/?code=1&state=2"));
  handled.get_future().wait();
  EXPECT_TRUE(tessera::testing::eventually([&] { return !round_trip(port, get("/")).has_value(); }));

  const auto short_lived = listeners.start({.ports = {0}, .lifetime = std::chrono::milliseconds(50)}, [](std::string) {});
  ASSERT_TRUE(short_lived);
  EXPECT_TRUE(tessera::testing::eventually([&] { return !round_trip(*short_lived, get("/")).has_value(); }));
}

}  // namespace
}  // namespace trovia::oauth
