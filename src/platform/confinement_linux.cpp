#include "src/platform/confinement.h"

#include <errno.h>
#include <seccomp.h>
#include <sys/prctl.h>

namespace trovia::platform {

namespace {

std::error_code os_error(int code) { return std::error_code(code < 0 ? -code : code, std::system_category()); }

}  // namespace

std::expected<void, std::error_code> confine_helper_process() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(os_error(errno));
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return std::unexpected(os_error(ENOMEM));
  int rc = 0;
  for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(execve), SCMP_SYS(execveat)}) {
    rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    if (rc != 0) break;
  }
  if (rc == 0) rc = ::seccomp_load(filter);
  ::seccomp_release(filter);
  if (rc != 0) return std::unexpected(os_error(rc));
  return {};
}

}  // namespace trovia::platform
