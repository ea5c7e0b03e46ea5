/*
 * Drives a loopback HTTP listener that waits for a sign-in redirect, mostly over real sockets. A
 * typical case starts a listener, sends raw request text through a helper, then compares the
 * answer and the URLs its handlers collected. Port 0 lets the system choose, so later calls use
 * the port that start returned. From round_trip, a missing answer means no connection was made and
 * an empty one that it was closed without a byte; the cases lean on that difference.
 */
#include "src/oauth/redirect_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "tessera/json/reader.h"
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
  // The sending side is already shut, which tells the listener that no more is coming, but reading
  // goes on until the peer closes (0) or an error occurs (-1). Either way, what arrived so far is
  // returned.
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
  // The table writes ports as four upper-case hex digits: 14201 becomes ":3779".
  const std::string suffix = fmt::format(":{:04X}", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket. The local field looks like "0100007F:3779", so its first
    // eight characters are the address.
    if (state == "0A" && local.ends_with(suffix)) out.push_back(local.substr(0, 8));
  }
  return out;
}

// Collects the URLs a handler reports. The handler runs while the test thread is blocked in a
// round trip, so both sides take the lock, and all() returns a copy that can be compared without
// it.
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
  Received invalid;
  const auto port = listeners.start({.ports = {0}, .response = "<html><head></head>back</html>", .state = "xyz"},
                                    [&](std::string url) { received.add(std::move(url)); },
                                    [&](std::string url) { invalid.add(std::move(url)); });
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
  // Reading the list right after the round trip counts on the handler having run before the
  // listener closes the connection. Two redirects were answered, but one URL is expected.
  EXPECT_EQ(received.all(), std::vector<std::string>{fmt::format("http://127.0.0.1:{}/?code=abc&state=xyz", *port)});
  EXPECT_EQ(invalid.all(), std::vector<std::string>{});
}

TEST(RedirectListener, RequestsWithoutTheSignInsStateAreRefusedAndReportedWithoutTheirQuery) {
  struct Case {
    std::string_view head;
    RequestVerdict::Kind kind;
  };
  using K = RequestVerdict::Kind;
  // The expected state is "s+1". %2B and %2b both decode to a plus and match, while a bare plus
  // gives "s 1". The match is exact: "s+" is too short, "s+1x" too long, and xstate is another
  // parameter. A head that is not a GET with an HTTP version is NotHttp rather than Invalid.
  const Case cases[] = {
      {"GET /?code=c&state=s%2B1 HTTP/1.1\r\n\r\n", K::Redirect},
      {"GET /cb?state=s+1&code= HTTP/1.1\r\n\r\n", K::Invalid},  // "+" is a space, not the state
      {"GET /?code=c&state=s%2b1#x HTTP/1.0\r\n\r\n", K::Redirect},
      {"GET /?code=c&state=s%2B HTTP/1.1\r\n\r\n", K::Invalid},
      {"GET /?code=c&state=s%2B1x HTTP/1.1\r\n\r\n", K::Invalid},
      {"GET /?code=c&state=s%zz1 HTTP/1.1\r\n\r\n", K::Invalid},
      {"GET /?state=s%2B1 HTTP/1.1\r\n\r\n", K::Invalid},  // no code
      {"GET /?code=c HTTP/1.1\r\n\r\n", K::Invalid},
      {"GET /?code=c&xstate=s%2B1 HTTP/1.1\r\n\r\n", K::Invalid},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", K::Favicon},
      {"GET http://evil/?code=c&state=s%2B1 HTTP/1.1\r\n\r\n", K::Invalid},
      {"GET /?code=c&state=s\x01 HTTP/1.1\r\n\r\n", K::Invalid},
      {"POST /?code=c&state=s%2B1 HTTP/1.1\r\n\r\n", K::NotHttp},
      {"GET /?code=c&state=s%2B1 SPDY\r\n\r\n", K::NotHttp},
      {"", K::NotHttp},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_request(c.head, "s+1").kind, c.kind) << c.head;
  // Without a state of its own the listener takes nothing for the redirect.
  EXPECT_EQ(judge_request("GET /?code=c&state= HTTP/1.1\r\n\r\n", "").kind, K::Invalid);

  RedirectListeners listeners;
  Received received;
  Received invalid;
  const auto port = listeners.start({.ports = {0}, .state = "right"}, [&](std::string url) { received.add(std::move(url)); },
                                    [&](std::string url) { invalid.add(std::move(url)); });
  ASSERT_TRUE(port) << port.error();
  // Another local user's guess comes first: refused, and the real redirect still counts.
  const auto guess = round_trip(*port, get("/cb?code=stolen&state=wrong"));
  EXPECT_TRUE(guess->starts_with("HTTP/1.1 400 ")) << *guess;
  // The refusal must not carry the page that sends the user back, since the sign-in is still open.
  EXPECT_EQ(guess->find("return to trovia"), std::string::npos);
  const auto bare = round_trip(*port, get("/"));
  EXPECT_TRUE(bare->starts_with("HTTP/1.1 400 ")) << *bare;
  const auto real = round_trip(*port, get("/cb?code=good&state=right"));
  EXPECT_TRUE(real->starts_with("HTTP/1.1 200 OK")) << *real;
  EXPECT_EQ(received.all(), std::vector<std::string>{fmt::format("http://127.0.0.1:{}/cb?code=good&state=right", *port)});
  // The query is replaced by an ellipsis, so the guessed code is not passed on; a URL without a
  // query is reported whole. Refusals are expected in order of arrival.
  EXPECT_EQ(invalid.all(), (std::vector<std::string>{fmt::format("http://127.0.0.1:{}/cb?…", *port),
                                                     fmt::format("http://127.0.0.1:{}/", *port)}));
}

TEST(RedirectListener, TheStartCallsArgumentsDecodeToItsConfiguration) {
  // Only whole numbers from 1 to 65535 survive, in their order: 0, 70000, the string, -1 and 1.5
  // are dropped without failing the rest.
  const auto config = listener_config_from_args(*tessera::json::parse(
      R"({"config":{"ports":[0,14201,70000,"80",-1,1.5,65535],"response":"<p>back</p>","state":"s t"}})"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->ports, (std::vector<std::uint16_t>{14201, 65535}));
  EXPECT_EQ(config->response, "<p>back</p>");
  EXPECT_EQ(config->state, "s t");
  // A state that is not a string counts as none, and a missing response stays unset rather than
  // empty.
  const auto bare = listener_config_from_args(*tessera::json::parse(R"({"config":{"ports":[14201],"state":7}})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->response.has_value());
  EXPECT_EQ(bare->state, "");
  // A list whose entries are all dropped fails with the same message as a missing list.
  for (const char* refused : {R"({})", R"({"config":{"ports":[0]}})", R"({"config":{"ports":14201}})", R"([])"}) {
    const auto none = listener_config_from_args(*tessera::json::parse(refused));
    ASSERT_FALSE(none) << refused;
    EXPECT_EQ(none.error(), "start needs config.ports, a list of port numbers");
  }
}

// A client that connects and then sends one byte of a request every `gap` until stopped,
// as a hostile local user would to hold the listener.
class Trickler {
 public:
  Trickler(std::uint16_t port, std::chrono::milliseconds gap) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Connecting happens before the thread starts, so connected_ is fixed when the constructor
    // returns and needs no atomic.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    thread_ = std::thread([this, gap] {
      // A request line, then header lines without end: the head never completes.
      const std::string start = "GET /?code=x&state=y HTTP/1.1\r\n";
      const std::string header = "X-Slow: 1\r\n";
      for (std::size_t i = 0; !stop_; ++i) {
        // The request line has 31 bytes, so i = 31 sends the X of the header and i = 42, with (42
        // - 31) % 11 = 0, starts it again. The blank line that would end the head is never sent.
        const char byte = i < start.size() ? start[i] : header[(i - start.size()) % header.size()];
        // After the peer closes, a send may still succeed before the reset arrives, so closed_ can
        // lag behind the close. MSG_NOSIGNAL turns a broken pipe into an error instead of a signal
        // that would end the process.
        if (::send(fd_, &byte, 1, MSG_NOSIGNAL) != 1) {
          closed_ = true;
          return;
        }
        std::this_thread::sleep_for(gap);
      }
    });
  }
  ~Trickler() {
    // The descriptor is closed only after the join: freed earlier, its number could be reused and
    // the thread would write into something else. The thread notices the flag after its current
    // sleep, about one gap at most.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  // Whether the listener has closed the connection (a send failed).
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

// Like round_trip, but gives up on an answer that takes more than `limit`.
std::optional<std::string> round_trip_within(std::uint16_t port, const std::string& request,
                                             std::chrono::seconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval timeout{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::optional<std::string> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    if (n == 0) answer = std::move(got);  // a timeout leaves it empty
  }
  ::close(fd);
  return answer;
}

TEST(RedirectListener, HeldConnectionsNeverKeepTheRedirectOut) {
  RedirectListeners listeners;
  Received received;
  const auto port = listeners.start({.ports = {0}, .state = "s"}, [&](std::string url) { received.add(std::move(url)); });
  ASSERT_TRUE(port) << port.error();
  // One client trickles, more than the listener's places sit idle.
  Trickler slow(*port, std::chrono::milliseconds(50));
  ASSERT_TRUE(slow.connected());
  std::vector<int> idle;
  // Together with the trickling client this makes five connections more than MAX_CONNECTIONS, all
  // of them silent or unfinished.
  for (std::size_t i = 0; i < MAX_CONNECTIONS + 4; ++i) {
    idle.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(*port);
    // The kernel completes connections that still wait in the backlog, so success here does not
    // mean the listener has accepted them.
    ASSERT_EQ(::connect(idle.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Far sooner than any held connection's time runs out.
  const auto answer = round_trip_within(*port, get("/?code=c&state=s"), std::chrono::seconds(5));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK")) << *answer;
  EXPECT_EQ(received.all().size(), 1u);
  for (const int fd : idle) ::close(fd);
}

TEST(RedirectListener, AConnectionsTimeAndTheLifetimeCloseWhatIsOpen) {
  RedirectListeners listeners;
  const auto bounded = listeners.start({.ports = {0}, .connection_time = std::chrono::milliseconds(300)}, [](std::string) {});
  ASSERT_TRUE(bounded);
  {
    // At 20 ms a byte, some 15 bytes go out in 300 ms, about half of the request line. Since data
    // keeps arriving, the limit has to cover the whole connection, not the pause since its last
    // byte.
    Trickler slow(*bounded, std::chrono::milliseconds(20));
    ASSERT_TRUE(slow.connected());
    EXPECT_TRUE(tessera::testing::eventually([&] { return slow.closed(); }, std::chrono::seconds(5)));
  }
  const auto brief = listeners.start({.ports = {0}, .lifetime = std::chrono::milliseconds(300)}, [](std::string) {});
  ASSERT_TRUE(brief);
  Trickler slow(*brief, std::chrono::milliseconds(20));
  ASSERT_TRUE(slow.connected());
  // Closed with the listener, long before the connection's own 10 s.
  EXPECT_TRUE(tessera::testing::eventually([&] { return slow.closed(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(round_trip(*brief, get("/")));
}

TEST(RedirectListener, CancelFreesThePortAndABusyPortIsRefused) {
  RedirectListeners listeners;
  const auto first = listeners.start({.ports = {0}, .state = "2"}, [](std::string) {});
  ASSERT_TRUE(first) << first.error();
  const auto busy = listeners.start({.ports = {*first}}, [](std::string) {});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().starts_with(fmt::format("cannot listen on 127.0.0.1:{}:", *first))) << busy.error();

  // Served once (a connection in TIME_WAIT), cancelled, taken again at once.
  const auto answer = round_trip(*first, get("/?code=1&state=2"));
  EXPECT_TRUE(answer->find("return to trovia") != std::string::npos) << *answer;
  listeners.cancel(*first);
  // There is no polling here: the port must already refuse connections when cancel returns.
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
  // Filled in after start returns, yet in time: the handler runs only once the round trip below
  // has sent a matching request.
  std::uint16_t port = 0;
  const auto started = listeners.start({.ports = {0}, .state = "2"}, [&](std::string) {
    // The handler cancels the very listener that is calling it. A cancel that waited for the
    // handler to finish would never return, and the wait below would hang.
    listeners.cancel(port);
    handled.set_value();
  });
  ASSERT_TRUE(started);
  port = *started;
  round_trip(port, get("/?code=1&state=2"));
  handled.get_future().wait();
  // Polled, because the listener may still be closing when a cancel made from inside its handler
  // returns.
  EXPECT_TRUE(tessera::testing::eventually([&] { return !round_trip(port, get("/")).has_value(); }));

  const auto short_lived = listeners.start({.ports = {0}, .lifetime = std::chrono::milliseconds(50)}, [](std::string) {});
  ASSERT_TRUE(short_lived);
  // Until the lifetime ends a bare request may still be answered, with a refusal, so the value
  // turns empty only when connecting fails.
  EXPECT_TRUE(tessera::testing::eventually([&] { return !round_trip(*short_lived, get("/")).has_value(); }));
}

}  // namespace
}  // namespace trovia::oauth
