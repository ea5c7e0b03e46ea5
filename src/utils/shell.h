// Opening a folder in the file manager or in a terminal, for the front end's
// "show in folder" and "open terminal here" commands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/process.h"

namespace trovia::platform {
class Environment;
}

namespace trovia::utils {

// The folder the launchers open for `path`: `path` itself when it names an
// existing folder, else the path with its last component removed (the file need
// not exist). Relative results are made absolute, so that the folder can never be
// taken for an option. nullopt when there is no folder (an empty path, a bare name).
std::optional<std::string> launch_target_folder(std::string_view path);

// Shows the folder of `path` in the file manager and waits for the launcher to
// end; its status and output are discarded. Errors: the folder cannot be
// determined, or the process cannot be started ("failed to execute process: ...").
std::expected<void, platform::LaunchError> open_in_explorer(std::string_view path);
std::expected<void, platform::LaunchError> open_in_explorer(std::string_view path,
                                                            platform::ProcessLauncher& launcher);

// Opens a terminal window whose working folder is the folder of `path`. The folder
// is handed over as the new process's working folder, never inside a command
// line, so no name can make a shell run anything.
std::expected<void, platform::LaunchError> open_in_terminal(std::string_view path);
std::expected<void, platform::LaunchError> open_in_terminal(std::string_view path,
                                                            platform::ProcessLauncher& launcher,
                                                            const platform::Environment& env);

}  // namespace trovia::utils
