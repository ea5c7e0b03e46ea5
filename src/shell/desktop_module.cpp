#include "src/shell/desktop_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <exception>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "src/platform/environment.h"
#include "src/shell/desktop.h"
#include "src/shell/webkit_environment.h"
#include "tessera/log/log.h"

namespace trovia::shell {

namespace {

constexpr std::string_view AUTOMATION_FLAG = "--automation";
constexpr int CONTEXT_FAILED_STATUS = 101;

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

context::AppContext build_context_or_exit() {
  try {
    return context::build_app_context_on_context_thread();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trovia: creating the generated context panicked: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "trovia: creating the generated context panicked\n");
  }
  std::fflush(stderr);
  std::_Exit(CONTEXT_FAILED_STATUS);
}

std::string current_dir() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string() : cwd;
}

}  // namespace

std::string_view desktop_build() noexcept { return TROVIA_DESKTOP_BUILD; }

std::expected<DesktopRun, std::string> load_desktop_module(const std::string& path, const std::string& program,
                                                           std::string_view build) {
  auto refused = [&](std::string_view why) {
    return std::unexpected(fmt::format("the desktop module {} {}", path, why));
  };
  struct stat owner {};
  if (::stat(program.c_str(), &owner) != 0) return refused(fmt::format("has no program to check: {}", os_error(errno)));
  // Opened once and loaded through its descriptor: the file checked is the file loaded.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return refused(fmt::format("cannot be opened: {}", os_error(errno)));
  struct stat file {};
  const bool examined = ::fstat(fd, &file) == 0;
  const int stat_error = errno;
  std::string why;
  if (!examined) {
    why = fmt::format("cannot be examined: {}", os_error(stat_error));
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
  void* module = ::dlopen(fmt::format("/proc/self/fd/{}", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (module == nullptr) return refused(fmt::format("cannot be loaded: {}", ::dlerror()));
  const auto* declared = static_cast<const char*>(::dlsym(module, "trovia_desktop_build"));
  if (declared == nullptr || std::string_view(declared) != build) {
    ::dlclose(module);
    return refused("belongs to another build of the program");
  }
  auto* run = reinterpret_cast<DesktopRun>(::dlsym(module, "trovia_desktop_run"));
  if (run == nullptr) {
    ::dlclose(module);
    return refused("has no entry point");
  }
  return run;
}

int run_desktop(int argc, char** argv) {
  DesktopStart start;
  start.program_args.assign(argv + 1, argv + argc);
  for (const std::string& arg : start.program_args) {
    if (arg == AUTOMATION_FLAG) {
      start.automation = true;
    } else {
      start.args.push_back(arg);
    }
  }
  // Before anything of WebKit runs: its inspector reads these at its start.
  clear_inspector_environment(start.automation);
  start.context = build_context_or_exit();

  // Before any display is opened: a second start only hands over and ends.
  const std::string instance_dir = single_instance_dir(platform::process_environment());
  auto acquired = SingleInstance::acquire(instance_dir, InstanceStart{start.args, current_dir()});
  if (!acquired) {
    LOG_WARN(kShellLogTarget, "running without the single-instance lock: {}", acquired.error());
  } else if (std::holds_alternative<SingleInstance::HandedOver>(*acquired)) {
    LOG_INFO(kShellLogTarget, "handed the start over to the running instance");
    return EXIT_SUCCESS;
  } else {
    start.instance = std::move(std::get<std::unique_ptr<SingleInstance>>(*acquired));
  }

  // Before WebKit's first process and before any other thread reads the environment.
  start.own_variables = settle_graphics_environment();
  // The probe starts bubblewrap and waits for it: it runs while the module loads.
  start.sandbox = std::async(std::launch::async, [] {
    return probe_webkit_sandbox(platform::system_launcher(), platform::process_environment());
  });

  std::error_code ec;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "trovia: cannot find the program's own file: %s\n", ec.message().c_str());
    return EXIT_FAILURE;
  }
  const std::string path = (program.parent_path() / kDesktopModuleName).string();
  auto run = load_desktop_module(path, program.string(), desktop_build());
  if (!run) {
    std::fprintf(stderr, "trovia: %s\n", run.error().c_str());
    return EXIT_FAILURE;
  }
  return (*run)(start, argc, argv);
}

}  // namespace trovia::shell
