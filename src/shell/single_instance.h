// One running instance per user. The first start holds a lock and listens on a Unix socket;
// a later start hands its arguments and working folder over that socket and ends.
//
//   <runtime dir>/com.trovia/           0700, owned by the user ($XDG_RUNTIME_DIR, else
//                                       /tmp/com.trovia-<uid>)
//     instance.lock                     flock held by the running instance, never deleted
//     instance.sock                     its listening socket, replaced by the next holder
//
// A hand-over, all integers little-endian u32:
//   "TRV1" | count | count x (length | bytes) | length | cwd bytes      second -> first
//   one byte 1 once the first has taken it                             first -> second
// The first instance reads at most 4096 arguments and 1 MiB in all, and only from
// connections of its own user (SO_PEERCRED); anything else is dropped.
//
// Thread safety: serve() runs its callback on the instance's own accept thread, one
// hand-over at a time; the caller marshals it where it needs it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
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

  // Accepts hand-overs on a thread of its own until the process ends.
  void serve(std::function<void(InstanceStart)> on_start);

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

// The bytes of a hand-over, and their decoding (an error for anything malformed).
std::string encode_instance_start(const InstanceStart& start);
std::expected<InstanceStart, std::string> decode_instance_start(std::string_view bytes);

}  // namespace trovia::shell
