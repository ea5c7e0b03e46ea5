// The loopback listener of a cloud-drive binding: the provider sends the browser
// back to http://127.0.0.1:<port>/…?code=…&state=…; the listener answers with the
// return page and reports the redirect's full URL once.
//
// What it does:
//   - listens on 127.0.0.1 only (never on another interface), on the first port
//     of the list that it can take; start fails when it can take none;
//   - answers every GET with the given page (or a short page of its own), as
//     text/html; a request that is not HTTP is closed without an answer;
//   - reports the URL of the first request for a page (a browser's own request
//     for /favicon.ico is not one) as "http://127.0.0.1:<port><target>", once;
//   - closes itself after `lifetime` without a cancel (the page's attempt is long
//     over by then), and on cancel(port) — which returns only once the port is
//     free again, so a start that follows it takes the same port.
//
// Concurrency: start and cancel may be called from any thread. Each listener
// runs one thread of its own; `on_url` is called on it, at most once. The table
// of listeners is guarded by one mutex, never held while a listener is waited for.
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
#include <vector>

namespace trovia::oauth {

struct ListenerConfig {
  std::vector<std::uint16_t> ports;
  std::optional<std::string> response{};  // the page to answer with
  std::chrono::milliseconds lifetime{std::chrono::minutes(5)};
};

class RedirectListeners {
 public:
  using UrlHandler = std::function<void(std::string url)>;

  RedirectListeners() = default;
  ~RedirectListeners();
  RedirectListeners(const RedirectListeners&) = delete;
  RedirectListeners& operator=(const RedirectListeners&) = delete;

  // The port listened on, or why none could be taken.
  std::expected<std::uint16_t, std::string> start(const ListenerConfig& config, UrlHandler on_url);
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
