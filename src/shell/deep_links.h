// The deep-link plugin's state: the last link of our scheme the program was started or
// reached with, and how such links are written to the log.
//
// Thread safety: DeepLinks guards its link with its own mutex; any thread may call it.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trovia::shell {

// The event the pages receive for a new link, with the list ["<url>"] as payload.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

class DeepLinks {
 public:
  // Takes a start's arguments (program path excluded): when they are one link of our
  // scheme, it becomes the current link and is returned.
  std::optional<std::string> take_arguments(std::span<const std::string> args);

  // The current link, or nothing.
  std::optional<std::string> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> current_;  // guarded by mutex_
};

// `arg` with the query (and fragment) of a link of our scheme replaced by "?…": sign-in
// links carry their code there. A malformed link of ours is cut as well, at its first blank,
// control or non-ASCII byte. Other texts are returned unchanged. Every URL of our scheme
// that reaches the log goes through it.
//   "trovia://oauth/callback?code=abc&state=x"  ->  "trovia://oauth/callback?…"
//   "trovia://oauth/callback code=abc"          ->  "trovia://oauth/callback?…"
std::string redact_deep_link(std::string_view arg);

// The arguments in debug form, links redacted: ["a", "b \"q\""].
std::string redacted_argument_list(std::span<const std::string> args);

}  // namespace trovia::shell
