/*
 * Finds the folder that belongs to a path and hands it to the desktop's file manager or to a
 * terminal. Both commands take the same route: `launch_target_folder` picks the folder, a platform
 * function builds the launch request, and `run` starts it. A failure at any step returns before
 * the next, so no process starts without a folder. The short overloads only supply the system
 * launcher and, for the terminal, the process environment.
 */
#include "src/utils/shell.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "src/platform/desktop.h"
#include "src/platform/environment.h"
#include "src/platform/index_separators.h"

namespace trovia::utils {

namespace {

using platform::is_path_separator;

// The path with its last component (and the separators around it) removed.
std::string parent_of(std::string_view path) {
  // Works on indexes from the end. For "a//b/", `end` drops to 4, `slash` stops at 3 and `cut`
  // moves back over both slashes to 1, giving "a". The `end > 1` guard keeps a lone "/", whose
  // result is "/" itself. A bare name has no separator and gives an empty text.
  std::size_t end = path.size();
  while (end > 1 && is_path_separator(path[end - 1])) --end;  // "a/b/" names b
  std::size_t slash = end;
  while (slash > 0 && !is_path_separator(path[slash - 1])) --slash;
  if (slash == 0) return {};
  std::size_t cut = slash - 1;
  while (cut > 0 && is_path_separator(path[cut - 1])) --cut;
  if (cut == 0) return std::string(path.substr(0, 1));  // "/x" -> "/"
  // The separator is kept because "C:" alone means the current folder of that drive, not its root.
  if (cut == 2 && path[1] == ':') return std::string(path.substr(0, 3));  // "C:/x" -> "C:/"
  return std::string(path.substr(0, cut));
}

platform::LaunchError no_folder() { return platform::LaunchError{ENOENT, std::strerror(ENOENT)}; }

std::expected<void, platform::LaunchError> run(const platform::DesktopLaunch& launch,
                                               platform::ProcessLauncher& launcher) {
  // Only a waited launch can report an exit status, and a non-zero one is an error only where the
  // request says it signals failure. A detached launch reports just whether it could be started.
  if (launch.wait) {
    auto status = launcher.run_and_wait(launch.request);
    if (!status) return std::unexpected(status.error());
    if (launch.status_reports_failure && *status != 0)
      return std::unexpected(platform::LaunchError::exited(launch.request.program, *status));
    return {};
  }
  return launcher.start_detached(launch.request);
}

}  // namespace

std::optional<std::string> launch_target_folder(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string folder(path);
  std::error_code ec;
  // A lookup error counts as "not a folder", so a deleted file "docs/gone.txt" still leads to
  // "docs".
  if (!std::filesystem::is_directory(std::filesystem::path(folder), ec)) folder = parent_of(path);
  if (folder.empty()) return std::nullopt;
  std::filesystem::path p(folder);
  // A folder such as "-x" becomes the working directory plus "/-x"; absolute results keep their
  // spelling.
  if (p.is_relative()) {
    p = std::filesystem::absolute(p, ec);
    if (ec) return std::nullopt;
    folder = p.string();
  }
  return folder;
}

std::expected<void, platform::LaunchError> open_in_explorer(std::string_view path) {
  return open_in_explorer(path, platform::system_launcher());
}

std::expected<void, platform::LaunchError> open_in_explorer(std::string_view path,
                                                            platform::ProcessLauncher& launcher) {
  std::optional<std::string> folder = launch_target_folder(path);
  if (!folder) return std::unexpected(no_folder());
  return run(platform::file_manager_launch(platform::native_path(std::move(*folder))), launcher);
}

std::expected<void, platform::LaunchError> open_in_terminal(std::string_view path) {
  return open_in_terminal(path, platform::system_launcher(), platform::process_environment());
}

std::expected<void, platform::LaunchError> open_in_terminal(std::string_view path,
                                                            platform::ProcessLauncher& launcher,
                                                            const platform::Environment& env) {
  std::optional<std::string> folder = launch_target_folder(path);
  if (!folder) return std::unexpected(no_folder());
  auto launch = platform::terminal_launch(platform::native_path(std::move(*folder)), env);
  // Building the request can fail by itself, before anything is started.
  if (!launch) return std::unexpected(launch.error());
  return run(*launch, launcher);
}

}  // namespace trovia::utils
