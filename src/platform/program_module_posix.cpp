#include "src/platform/program_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace trovia::platform {

namespace {

std::string module_os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::string_view program_build() noexcept { return TROVIA_PROGRAM_BUILD; }

std::expected<void*, std::string> load_checked_module(const std::string& path, const std::string& program,
                                                      std::string_view build, const ProgramModule& module) {
  auto refused = [&](std::string_view why) {
    return std::unexpected(fmt::format("the {} {} {}", module.description, path, why));
  };
  struct stat owner {};
  if (::stat(program.c_str(), &owner) != 0) {
    return refused(fmt::format("has no program to check: {}", module_os_error(errno)));
  }
  // Opened once and loaded through its descriptor: the file checked is the file loaded.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return refused(fmt::format("cannot be opened: {}", module_os_error(errno)));
  struct stat file {};
  const bool examined = ::fstat(fd, &file) == 0;
  const int stat_error = errno;
  std::string why;
  if (!examined) {
    why = fmt::format("cannot be examined: {}", module_os_error(stat_error));
  } else if (!S_ISREG(file.st_mode)) {
    why = "is not a regular file";
  } else if (file.st_uid != owner.st_uid && file.st_uid != 0) {
    why = "is not owned by the owner of the program";
  } else if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "is writable by others";
  }
  if (!why.empty()) {
    ::close(fd);
    return refused(why);
  }
  // The dynamic loader knows an object by the name it was opened by, and gives the one
  // already loaded under a name asked for again. A loaded module therefore keeps its
  // descriptor open for as long as it stays loaded (the life of the process), so that no
  // later module is opened under its "/proc/self/fd/N" and taken for it.
  void* handle = ::dlopen(fmt::format("/proc/self/fd/{}", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ::close(fd);
    return refused(fmt::format("cannot be loaded: {}", ::dlerror()));
  }
  auto unload = [&](std::string_view why) {
    ::dlclose(handle);
    ::close(fd);
    return refused(why);
  };
  const auto* declared = static_cast<const char*>(::dlsym(handle, module.build_symbol));
  if (declared == nullptr || std::string_view(declared) != build)
    return unload("belongs to another build of the program");
  void* entry = ::dlsym(handle, module.entry_symbol);
  if (entry == nullptr) return unload("has no entry point");
  return entry;
}

std::expected<void*, std::string> load_program_module(const ProgramModule& module) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("the {} cannot be found: the program's own file is unknown: {}",
                                             module.description, ec.message()));
  const std::string path = (program.parent_path() / module.file).string();
  return load_checked_module(path, program.string(), program_build(), module);
}

}  // namespace trovia::platform
