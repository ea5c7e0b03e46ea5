#include "src/platform/confinement.h"

#include <errno.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace trovia::platform {

namespace {

std::error_code confinement_error(int code) { return std::error_code(code < 0 ? -code : code, std::system_category()); }

// Landlock's interface, written out here: the installed kernel headers may be
// older than the running kernel. Each ABI version adds to the one before.
namespace landlock {

struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;  // ABI 4
  std::uint64_t scoped = 0;              // ABI 6
};

struct PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
// Every file-system right of ABI 1 (bits 0 to 12), REFER (ABI 2), TRUNCATE (ABI 3)
// and IOCTL_DEV (ABI 5).
constexpr std::uint64_t kFsRightsAbi1 = (1ULL << 13) - 1;
constexpr std::uint64_t kRefer = 1ULL << 13;
constexpr std::uint64_t kTruncate = 1ULL << 14;
constexpr std::uint64_t kIoctlDev = 1ULL << 15;
constexpr std::uint64_t kBindTcp = 1ULL << 0;
constexpr std::uint64_t kConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

long abi_version() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
}

// Restricts this process to reading beneath `readable`; nothing when the kernel
// has no Landlock. Needs no_new_privs.
std::expected<void, std::error_code> restrict_self(std::span<const std::string_view> readable) {
  const long abi = abi_version();
  if (abi < 1) {
    if (errno == ENOSYS || errno == EOPNOTSUPP) return {};  // not built into, or not enabled in, this kernel
    return std::unexpected(confinement_error(errno));
  }
  RulesetAttr attr;
  std::size_t size = sizeof attr.handled_access_fs;
  attr.handled_access_fs = kFsRightsAbi1;
  if (abi >= 2) attr.handled_access_fs |= kRefer;
  if (abi >= 3) attr.handled_access_fs |= kTruncate;
  if (abi >= 5) attr.handled_access_fs |= kIoctlDev;
  if (abi >= 4) {
    attr.handled_access_net = kBindTcp | kConnectTcp;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size = sizeof attr;
  }
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return std::unexpected(confinement_error(errno));
  for (std::string_view folder : readable) {
    const int fd = ::open(std::string(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // a folder this machine lacks: nothing to allow
    PathBeneathAttr rule{kReadFile | kReadDir, fd};
    const long added = ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0);
    const int add_error = errno;
    ::close(fd);
    if (added != 0) {
      ::close(ruleset);
      return std::unexpected(confinement_error(add_error));
    }
  }
  const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
  const int restrict_error = errno;
  ::close(ruleset);
  if (restricted != 0) return std::unexpected(confinement_error(restrict_error));
  return {};
}

}  // namespace landlock

// The allow-list of system calls (see the header); everything else fails with EPERM.
std::expected<void, std::error_code> load_system_call_filter() {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return std::unexpected(confinement_error(ENOMEM));
  int rc = 0;
  auto allow = [&](int call) {
    if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  };
  for (int call : {SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(close),
                   SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(lseek), SCMP_SYS(getdents64),
                   SCMP_SYS(fcntl), SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise),
                   SCMP_SYS(futex), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
                   SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
                   SCMP_SYS(gettimeofday), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getrandom),
                   SCMP_SYS(sysinfo), SCMP_SYS(sched_yield), SCMP_SYS(restart_syscall)}) {
    allow(call);
  }
  // Output goes to standard output and error only. (Each comparison names its unused
  // second datum, 0, so that the macro's struct has every field.)
  for (int call : {SCMP_SYS(write), SCMP_SYS(writev)}) {
    for (int fd : {1, 2}) {
      if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd), 0));
    }
  }
  // Files are opened for reading only (Landlock, where present, says which).
  // (O_TMPFILE holds O_DIRECTORY, which reading a folder needs: only its own bit counts.)
  constexpr scmp_datum_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
  if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, kWriting, 0));
  // Memory, but no new executable code.
  if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  // abort() signals the process itself, and nothing else.
  if (rc == 0) {
    rc = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                            SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()), 0));
  }
  if (rc == 0) rc = ::seccomp_load(filter);
  ::seccomp_release(filter);
  if (rc != 0) return std::unexpected(confinement_error(rc));
  return {};
}

}  // namespace

std::expected<void, std::error_code> confine_helper_process(std::span<const std::string_view> readable) {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(confinement_error(errno));
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(confinement_error(errno));
  if (auto restricted = landlock::restrict_self(readable); !restricted) return restricted;
  return load_system_call_filter();
}

bool kernel_restricts_file_access() { return landlock::abi_version() >= 1; }

void keep_process_private() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace trovia::platform
