// One running instance per user. The first start holds a lock and listens on a Unix socket;
// a later start hands its arguments and working folder over that socket and ends, and
// `trovia --invoke` hands its command over it and prints the running instance's answer.
//
//   <runtime dir>/com.trovia/           0700, owned by the user ($XDG_RUNTIME_DIR, else
//                                       /tmp/com.trovia-<uid>)
//     instance.lock                     flock held by the running instance, never deleted
//     instance.sock                     its listening socket, replaced by the next holder
//
// A hand-over, all integers little-endian u32:
//   "TRV1" | count | count x (length | bytes) | length | cwd bytes      second -> first
//   one byte 1 once the first has taken it                             first -> second
// An invocation, integers as above:
//   "TRVI" | length | name bytes | length | JSON argument bytes        second -> first
//   one status byte (0, 1 or 2, as trovia --invoke exits) | text        first -> second
// The first closes the connection after the text; a connection closed without a
// status byte means the command ended without an answer.
// The first instance reads at most 4096 arguments and 1 MiB in all, and only from
// connections of its own user (SO_PEERCRED); anything else is dropped. A second start
// talks only to a folder that is private to its user.
//
// Thread safety: serve() runs its callbacks on the instance's own accept thread, one
// connection at a time; the caller marshals them where it needs them. An
// InvocationReply may be sent from any thread.
#pragma once

#include <expected>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace trovia::platform {
class Environment;
}

namespace trovia::shell {

struct InstanceStart {
  std::vector<std::string> args;  // program path excluded
  std::string cwd;
};

// A command handed over by `trovia --invoke`.
struct HandedInvocation {
  std::string name;
  std::string args_json;
};

// The running instance's answer to it: the exit status of `trovia --invoke` and the
// text it prints (the reply on standard output for 0, else on standard error).
struct InvocationAnswer {
  std::uint8_t status = 0;
  std::string text;
};

// The channel an invocation's answer goes back through, used at most once. Released
// unused, it closes the connection, which the second start reports as no answer.
class InvocationReply {
 public:
  explicit InvocationReply(int fd) : fd_(fd) {}
  InvocationReply(InvocationReply&& other) noexcept;
  InvocationReply& operator=(InvocationReply&&) = delete;
  ~InvocationReply();
  void send(const InvocationAnswer& answer);

 private:
  int fd_;
};

// The folder of the lock and the socket for `env` (created by acquire).
std::string single_instance_dir(const platform::Environment& env);

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The result of a start: this process is the instance, or it handed `start` over.
  struct HandedOver {};
  using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Takes the lock in `dir`, or hands `start` to the instance that holds it (waiting up to
  // two seconds for it to listen). Errors: the folder or the socket cannot be made, or the
  // holder never answers.
  static std::expected<Acquired, std::string> acquire(const std::string& dir, const InstanceStart& start);

  // Accepts hand-overs on a thread of its own until the process ends: starts go to
  // `on_start`, invocations to `on_invoke` with the channel of their answer (which it
  // may keep and send later, from any thread, so that it never waits for a command).
  void serve(std::function<void(InstanceStart)> on_start,
             std::function<void(HandedInvocation, InvocationReply)> on_invoke);

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

// Hands `invocation` to the instance running in `dir` and waits for its answer. nullopt
// when no instance runs there (the caller serves the command itself). Errors: the folder
// is not private to this user, the instance cannot be reached, or it closed the
// connection without an answer.
std::expected<std::optional<InvocationAnswer>, std::string> invoke_running_instance(
    const std::string& dir, const HandedInvocation& invocation);

// The bytes of a hand-over, and their decoding (an error for anything malformed).
std::string encode_instance_start(const InstanceStart& start);
std::expected<InstanceStart, std::string> decode_instance_start(std::string_view bytes);
std::string encode_invocation(const HandedInvocation& invocation);
std::expected<HandedInvocation, std::string> decode_invocation(std::string_view bytes);

}  // namespace trovia::shell
