#include "src/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "src/platform/environment.h"
#include "src/shell/desktop.h"
#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::shell {

namespace {

constexpr std::string_view MAGIC = "TRV1";
constexpr std::string_view INVOKE_MAGIC = "TRVI";
// A reply is whatever a command answers (a page of search results, a log file's
// path): generous, but bounded.
constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{256} << 20;
constexpr std::uint32_t MAX_ARGUMENTS = 4096;
constexpr std::size_t MAX_HANDOVER_BYTES = 1 << 20;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

struct ByteReader {
  std::string_view rest;
  std::expected<std::uint32_t, std::string> u32() {
    if (rest.size() < 4) return std::unexpected("hand-over cut short");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
    rest.remove_prefix(4);
    return v;
  }
  std::expected<std::string, std::string> text() {
    auto length = u32();
    if (!length) return std::unexpected(length.error());
    if (*length > rest.size()) return std::unexpected("hand-over text longer than the message");
    std::string s(rest.substr(0, *length));
    rest.remove_prefix(*length);
    return s;
  }
};

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, at most `limit` bytes, each wait at most `timeout`.
std::expected<std::string, std::string> read_until_shutdown(int fd, std::size_t limit, int timeout_ms) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected("the other side did not answer in time");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("read"));
    if (n == 0) return data;
    if (data.size() + static_cast<std::size_t>(n) > limit) return std::unexpected("hand-over too long");
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  return addr;
}

// Connects to the instance's socket and hands `start` over; true once it confirmed.
std::expected<void, std::string> hand_over(const std::string& socket_path, const InstanceStart& start) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  const sockaddr_un addr = socket_address(socket_path);
  std::expected<void, std::string> result;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    result = std::unexpected(errno_text("connect"));
  } else if (!write_all(fd, encode_instance_start(start)) || ::shutdown(fd, SHUT_WR) != 0) {
    result = std::unexpected(errno_text("send"));
  } else {
    auto ack = read_until_shutdown(fd, 16, 5000);
    if (!ack) {
      result = std::unexpected(ack.error());
    } else if (*ack != std::string_view("\1", 1)) {
      result = std::unexpected("the running instance refused the hand-over");
    }
  }
  ::close(fd);
  return result;
}

// Serves one accepted connection, which it closes, or hands over with an invocation.
void serve_connection(int fd, const std::function<void(InstanceStart)>& on_start,
                      const std::function<void(HandedInvocation, InvocationReply)>& on_invoke) {
  InvocationReply connection(fd);  // closes the connection on every return but the hand-over
  ucred peer{};
  socklen_t peer_len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 || peer.uid != ::getuid()) {
    LOG_WARN(kShellLogTarget, "hand-over from another user (uid {}) dropped", peer.uid);
    return;
  }
  auto bytes = read_until_shutdown(fd, MAX_HANDOVER_BYTES, 2000);
  if (!bytes) {
    LOG_WARN(kShellLogTarget, "hand-over from a second start dropped: {}", bytes.error());
    return;
  }
  if (bytes->starts_with(INVOKE_MAGIC)) {
    auto invocation = decode_invocation(*bytes);
    if (!invocation) {
      LOG_WARN(kShellLogTarget, "invocation from the command line dropped: {}", invocation.error());
      return;
    }
    on_invoke(std::move(*invocation), std::move(connection));
    return;
  }
  auto start = decode_instance_start(*bytes);
  if (!start) {
    LOG_WARN(kShellLogTarget, "hand-over from a second start dropped: {}", start.error());
    return;
  }
  write_all(fd, std::string_view("\1", 1));
  on_start(std::move(*start));
}

// Why `dir` may not be trusted with the lock and the socket; empty when it is a folder
// of this user that no one else may enter.
std::string private_folder_fault(const std::string& dir) {
  struct stat st{};
  // A folder someone else made (in /tmp) could let them take our place.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    return fmt::format("{} is not a private folder of this user", dir);
  }
  return {};
}

// Whether some process holds the instance lock of `lock_path`, looked at without
// taking it for more than a moment; false when there is no lock file.
bool lock_is_held(const std::string& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // releases the shared lock when it was taken
  return held;
}

// Sends `invocation` on a connected socket and reads the answer to its end.
std::expected<InvocationAnswer, std::string> exchange_invocation(int fd, const HandedInvocation& invocation) {
  if (!write_all(fd, encode_invocation(invocation)) || ::shutdown(fd, SHUT_WR) != 0)
    return std::unexpected(errno_text("send"));
  // The command may take long (a reindex waits for its cleaning); the instance closes
  // the connection once it has answered, or when the command ended without an answer.
  auto bytes = read_until_shutdown(fd, MAX_ANSWER_BYTES, -1);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected("the running instance ended the command without an answer");
  const auto status = static_cast<std::uint8_t>((*bytes)[0]);
  if (status > 2) return std::unexpected(fmt::format("the running instance answered with status {}", status));
  return InvocationAnswer{status, bytes->substr(1)};
}

}  // namespace

InvocationReply::InvocationReply(InvocationReply&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InvocationReply::~InvocationReply() {
  if (fd_ >= 0) ::close(fd_);
}

void InvocationReply::send(const InvocationAnswer& answer) {
  if (fd_ < 0) return;
  std::string bytes(1, static_cast<char>(answer.status));
  bytes += answer.text;
  // A second start that went away only loses its answer.
  (void)write_all(fd_, bytes);
  ::close(std::exchange(fd_, -1));
}

std::expected<std::optional<InvocationAnswer>, std::string> invoke_running_instance(
    const std::string& dir, const HandedInvocation& invocation) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;  // never started
  if (std::string fault = private_folder_fault(dir); !fault.empty()) return std::unexpected(std::move(fault));
  const std::string lock_path = dir + "/instance.lock";
  const std::string socket_path = dir + "/instance.sock";
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) return std::unexpected("socket path too long: " + socket_path);
  // An instance that holds the lock may still be setting up its socket: two seconds.
  std::string last_error;
  for (int attempt = 0; attempt < 40; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    const sockaddr_un addr = socket_address(socket_path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      auto answer = exchange_invocation(fd, invocation);
      ::close(fd);
      if (!answer) return std::unexpected(answer.error());
      return std::move(*answer);
    }
    last_error = errno_text("connect");
    ::close(fd);
    if (!lock_is_held(lock_path)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected("the running instance did not take the command: " + last_error);
}

std::string encode_invocation(const HandedInvocation& invocation) {
  std::string out(INVOKE_MAGIC);
  put_text(out, invocation.name);
  put_text(out, invocation.args_json);
  return out;
}

std::expected<HandedInvocation, std::string> decode_invocation(std::string_view bytes) {
  if (!bytes.starts_with(INVOKE_MAGIC)) return std::unexpected("not an invocation");
  ByteReader reader{bytes.substr(INVOKE_MAGIC.size())};
  auto name = reader.text();
  if (!name) return std::unexpected(name.error());
  auto args = reader.text();
  if (!args) return std::unexpected(args.error());
  if (!reader.rest.empty()) return std::unexpected("bytes after the invocation");
  return HandedInvocation{std::move(*name), std::move(*args)};
}

std::string encode_instance_start(const InstanceStart& start) {
  std::string out(MAGIC);
  put_u32(out, static_cast<std::uint32_t>(start.args.size()));
  for (const std::string& arg : start.args) put_text(out, arg);
  put_text(out, start.cwd);
  return out;
}

std::expected<InstanceStart, std::string> decode_instance_start(std::string_view bytes) {
  if (!bytes.starts_with(MAGIC)) return std::unexpected("not a hand-over");
  ByteReader reader{bytes.substr(MAGIC.size())};
  auto count = reader.u32();
  if (!count) return std::unexpected(count.error());
  if (*count > MAX_ARGUMENTS) return std::unexpected(fmt::format("{} arguments, more than {}", *count, MAX_ARGUMENTS));
  InstanceStart start;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = reader.text();
    if (!arg) return std::unexpected(arg.error());
    start.args.push_back(std::move(*arg));
  }
  auto cwd = reader.text();
  if (!cwd) return std::unexpected(cwd.error());
  start.cwd = std::move(*cwd);
  if (!reader.rest.empty()) return std::unexpected("bytes after the hand-over");
  return start;
}

std::string single_instance_dir(const platform::Environment& env) {
  const std::optional<std::string> runtime = env.get("XDG_RUNTIME_DIR");
  if (runtime && runtime->starts_with('/')) return fmt::format("{}/{}", *runtime, utils::kAppIdentifier);
  return fmt::format("/tmp/{}-{}", utils::kAppIdentifier, ::getuid());
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    // Wakes the accept thread, which then ends, before the descriptor can be reused.
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(const std::string& dir,
                                                                               const InstanceStart& start) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir " + dir));
  if (std::string fault = private_folder_fault(dir); !fault.empty()) return std::unexpected(std::move(fault));
  const std::string lock_path = dir + "/instance.lock";
  const std::string socket_path = dir + "/instance.sock";
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) return std::unexpected("socket path too long: " + socket_path);

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("open " + lock_path));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock " + lock_path));
    // The holder may still be setting up its socket: try for two seconds.
    std::string last_error;
    for (int attempt = 0; attempt < 40; ++attempt) {
      auto handed = hand_over(socket_path, start);
      if (handed) return HandedOver{};
      last_error = handed.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected("the running instance did not take the hand-over: " + last_error);
  }
  // We hold the lock: a socket left by an instance that died is ours to replace.
  ::unlink(socket_path.c_str());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = socket_address(socket_path);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    std::string error = errno_text("listen on " + socket_path);
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(std::move(error));
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd));
}

void SingleInstance::serve(std::function<void(InstanceStart)> on_start,
                           std::function<void(HandedInvocation, InvocationReply)> on_invoke) {
  std::thread([fd = listen_fd_, on_start = std::move(on_start), on_invoke = std::move(on_invoke)] {
    for (;;) {
      const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // The socket was closed (the instance is going away).
        return;
      }
      serve_connection(connection, on_start, on_invoke);
    }
  }).detach();
}

}  // namespace trovia::shell
