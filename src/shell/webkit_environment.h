// What WebKit is started with, settled before its first process starts: no remote inspector
// outside a driver-started run, and its own sandbox wherever it can run.
//
// The remote inspector opens the page (and every command it may call) to whoever reaches its
// port, so the variables that turn it on are cleared from this process's environment before
// WebKit reads them. A run started by WebKitWebDriver (the --automation flag) keeps
// WEBKIT_INSPECTOR_SERVER, through which the driver talks to it, when it names this machine.
//
// WebKit's sandbox runs the web and network processes under bubblewrap (namespaces,
// no_new_privs and a seccomp filter). Where bubblewrap cannot make such a sandbox (not
// installed, or no namespaces in a container) WebKit's processes would fail to start and the
// window would stay blank, so the sandbox is probed first and left off with a logged reason.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/environment.h"
#include "src/platform/process.h"

namespace trovia::shell {

inline constexpr std::string_view INSPECTOR_SERVER_ENV = "WEBKIT_INSPECTOR_SERVER";
inline constexpr std::string_view INSPECTOR_HTTP_SERVER_ENV = "WEBKIT_INSPECTOR_HTTP_SERVER";

// The inspector variables of `env` that must go.
std::vector<std::string> inspector_variables_to_clear(const platform::Environment& env, bool automation);

// Clears them from this process's environment; called before WebKit is first used.
void clear_inspector_environment(bool automation);

// Whether bubblewrap makes a sandbox like WebKit's here: nothing, or why not.
std::expected<void, std::string> probe_webkit_sandbox(platform::ProcessLauncher& launcher,
                                                      const platform::Environment& env);

}  // namespace trovia::shell
