// The loopback listener of a cloud-drive binding: the provider sends the browser
// back to http://127.0.0.1:<port>/…?code=…&state=…; the listener answers with the
// return page and reports the redirect's full URL once.
//
// What it does:
//   - listens on 127.0.0.1 only (never on another interface), on the first port
//     of the list that it can take; start fails when it can take none;
//   - takes as the redirect only a GET whose query carries `state` equal to the
//     state of the sign-in that started it (another local user cannot know it):
//     that one is answered with the given page (or a short page of its own), as
//     text/html, and its URL is reported as "http://127.0.0.1:<port><target>",
//     once;
//   - answers any other GET 400 and reports it through `on_invalid`, its query
//     hidden ("http://127.0.0.1:<port>/path?…"); a browser's own request for
//     /favicon.ico is answered 404 and not reported; a request that is not HTTP
//     is closed without an answer;
//   - serves up to MAX_CONNECTIONS connections at once; each gets at most
//     `connection_time` (10 s) in all to send its request and take the answer, and when
//     all are held the oldest is closed for a new one, so a client that trickles
//     bytes never keeps the redirect out;
//   - closes itself, with every connection still open, after `lifetime` without
//     a cancel (the page's attempt is long over by then), and on cancel(port) —
//     which returns only once the port is free again, so a start that follows it
//     takes the same port.
//
// Concurrency: start and cancel may be called from any thread. Each listener
// runs one thread of its own; `on_url` (at most once) and `on_invalid` are
// called on it. The table of listeners is guarded by one mutex, never held while
// a listener is waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/json/value.h"

namespace trovia::oauth {

struct ListenerConfig {
  std::vector<std::uint16_t> ports{};
  std::optional<std::string> response{};   // the page to answer with
  std::string state{};                     // the sign-in's state; empty: no request is the redirect
  std::chrono::milliseconds lifetime{std::chrono::minutes(5)};
  std::chrono::milliseconds connection_time{std::chrono::seconds(10)};  // for each connection, in all
};

inline constexpr std::size_t MAX_CONNECTIONS = 32;
inline constexpr std::size_t MAX_REQUEST_HEAD = 16 * 1024;

// The listener's configuration from the arguments of the page's start call:
// {"config": {"ports": [14201], "response": "<page>", "state": "<state>"}}. Ports that are
// not numbers from 1 to 65535 are left out; none left is an error.
std::expected<ListenerConfig, std::string> listener_config_from_args(const tessera::json::Value& args);

// The value of the query parameter `name` of a request target ("/cb?a=1&b=x%20y"), decoded
// as a form value ("%XX" a byte, "+" a space); nothing when the parameter is absent or its
// escapes are malformed.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

// What the listener makes of one request head (up to and including its blank line).
struct RequestVerdict {
  enum class Kind { NotHttp, Favicon, Redirect, Invalid } kind;
  std::string target;  // the request target; empty for NotHttp
};
RequestVerdict judge_request(std::string_view head, std::string_view expected_state);

class RedirectListeners {
 public:
  using UrlHandler = std::function<void(std::string url)>;

  RedirectListeners() = default;
  ~RedirectListeners();
  RedirectListeners(const RedirectListeners&) = delete;
  RedirectListeners& operator=(const RedirectListeners&) = delete;

  // The port listened on, or why none could be taken.
  // `on_invalid` hears of the requests that were not the redirect.
  std::expected<std::uint16_t, std::string> start(const ListenerConfig& config, UrlHandler on_url,
                                                  UrlHandler on_invalid = {});
  // Stops the listener on `port`; nothing when none runs there.
  void cancel(std::uint16_t port);

 private:
  struct Listener;
  std::mutex mutex_;
  std::map<std::uint16_t, std::shared_ptr<Listener>> listeners_;
};

// The process's listeners, used by the shell's oauth plugin.
RedirectListeners& redirect_listeners();

}  // namespace trovia::oauth
