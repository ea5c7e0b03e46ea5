/*
 * Carries a windowed start as far as it goes without GTK, then passes control to the desktop
 * module. run_desktop fills one DesktopStart on its own stack and lends it by reference to the
 * module's entry point. Failures differ in weight: without a context the process ends, without the
 * lock it only warns and goes on, without the module it returns EXIT_FAILURE. load_desktop_module
 * is the variant for a caller that names the path, program and build itself.
 */
#include "src/shell/desktop_module.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <exception>
#include <future>
#include <system_error>

#include "src/platform/environment.h"
#include "src/platform/program_module.h"
#include "src/shell/desktop.h"
#include "src/shell/webkit_environment.h"
#include "tessera/log/log.h"

namespace trovia::shell {

namespace {

constexpr std::string_view AUTOMATION_FLAG = "--automation";
constexpr int CONTEXT_FAILED_STATUS = 101;

// Both symbol names must stay identical to the extern "C" definitions in desktop/module.cpp; the
// compiler does not check them against each other.
constexpr platform::ProgramModule kDesktopModule{kDesktopModuleName, "desktop module", "trovia_desktop_build",
                                                 "trovia_desktop_run"};

context::AppContext build_context_or_exit() {
  try {
    return context::build_app_context_on_context_thread();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trovia: creating the generated context panicked: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "trovia: creating the generated context panicked\n");
  }
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers, hence the explicit flush before it.
  std::_Exit(CONTEXT_FAILED_STATUS);
}

// Uses the error_code overload, so a deleted or unreadable working directory gives an empty string
// instead of an exception.
std::string current_dir() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string() : cwd;
}

}  // namespace

std::string_view desktop_build() noexcept { return platform::program_build(); }

std::expected<DesktopRun, std::string> load_desktop_module(const std::string& path, const std::string& program,
                                                           std::string_view build) {
  auto entry = platform::load_checked_module(path, program, build, kDesktopModule);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return reinterpret_cast<DesktopRun>(*entry);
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
  // The holder receives the arguments without --automation, along with this process's working
  // directory, since its own may differ.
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

  auto entry = platform::load_program_module(kDesktopModule);
  // Returning here destroys `start`, and the future from std::async waits in its destructor until
  // the probe has finished.
  if (!entry) {
    std::fprintf(stderr, "trovia: %s\n", entry.error().c_str());
    return EXIT_FAILURE;
  }
  // The cast is unchecked: a change to DesktopRun must be made in trovia_desktop_run as well.
  auto run = reinterpret_cast<DesktopRun>(*entry);
  return run(start, argc, argv);
}

}  // namespace trovia::shell
