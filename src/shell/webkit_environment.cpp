/*
 * Decides which WebKit and GTK environment variables to clear or set, applies that to this
 * process, and tests whether bubblewrap can make a sandbox. The two functions that decide work
 * only on the environment and names passed in, while clear_inspector_environment and
 * settle_graphics_environment feed them the real ones and apply the result. Changing the
 * environment is not safe while other threads read it, so those two belong early in the start.
 */
#include "src/shell/webkit_environment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace trovia::shell {

namespace {

// "127.0.0.1:<port>", "localhost:<port>" or "[::1]:<port>".
bool names_this_machine(std::string_view address) {
  // The colon is part of each prefix, so "localhost.example:80" matches none of them.
  for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    if (!address.starts_with(host)) continue;
    const std::string_view port = address.substr(host.size());
    // The rest must be one to five digits and nothing else: "localhost:9222" passes,
    // "localhost:9222/x" and "localhost:" do not.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> inspector_variables_to_clear(const platform::Environment& env, bool automation) {
  std::vector<std::string> clear;
  // Cleared in driver-started runs too; only the other variable has an exception.
  if (env.get(INSPECTOR_HTTP_SERVER_ENV)) clear.emplace_back(INSPECTOR_HTTP_SERVER_ENV);
  if (const auto server = env.get(INSPECTOR_SERVER_ENV); server && !(automation && names_this_machine(*server))) {
    clear.emplace_back(INSPECTOR_SERVER_ENV);
  }
  return clear;
}

void clear_inspector_environment(bool automation) {
  for (const std::string& name : inspector_variables_to_clear(platform::process_environment(), automation)) {
    ::unsetenv(name.c_str());
  }
}

std::vector<std::pair<std::string, std::string>> graphics_variables_to_set(const platform::Environment& env,
                                                                           std::vector<std::string> dri_entries) {
  // Drops the other entries of the folder, such as card0.
  std::erase_if(dri_entries, [](const std::string& name) { return !name.starts_with("renderD"); });
  // renderD128 is the first GPU's; a plain sort would put renderD1000 before it.
  std::sort(dri_entries.begin(), dri_entries.end(), [](const std::string& a, const std::string& b) {
    // Shorter names first, then by text, which orders the numbers by value: renderD129 comes
    // before renderD1000.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  const std::string render_node = "/dev/dri/" + (dri_entries.empty() ? std::string("renderD128") : dri_entries.front());
  std::vector<std::pair<std::string, std::string>> set;
  for (auto [name, value] : {std::pair<std::string_view, std::string>{GDK_GL_ENV, "disable"},
                             {DISABLE_DMABUF_RENDERER_ENV, "1"},
                             {RENDER_DEVICE_FILE_ENV, render_node}}) {
    // A variable that is set but empty counts as unset. `value` is this iteration's own copy, so
    // it can be moved from.
    if (const auto own = env.get(name); !own || own->empty()) set.emplace_back(std::string(name), std::move(value));
  }
  return set;
}

std::vector<std::string> settle_graphics_environment() {
  std::vector<std::string> entries;
  std::error_code ec;
  // A missing or unreadable folder sets `ec` instead of throwing; the list then stays empty and
  // the fallback node name is used.
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().filename().string());
  }
  std::vector<std::string> set;
  // The overwrite flag is needed for variables that exist with an empty value, which setenv would
  // otherwise leave as they are.
  for (const auto& [name, value] : graphics_variables_to_set(platform::process_environment(), std::move(entries))) {
    ::setenv(name.c_str(), value.c_str(), 1);
    set.push_back(name);
  }
  return set;
}

std::expected<void, std::string> probe_webkit_sandbox(platform::ProcessLauncher& launcher,
                                                      const platform::Environment& env) {
  const std::optional<std::string> bwrap = platform::find_program("bwrap", env);
  if (!bwrap) return std::unexpected(std::string("bubblewrap (bwrap) is not installed"));
  // The proxy is only looked up, never run; the probe below exercises bubblewrap alone.
  if (!platform::find_program("xdg-dbus-proxy", env)) {
    return std::unexpected(std::string("xdg-dbus-proxy is not installed"));
  }
  // The namespaces WebKit asks bubblewrap for (a user namespace where one can be had).
  const platform::LaunchRequest probe{*bwrap,
                                      {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-all",
                                       "--die-with-parent", "--new-session", "--", "/bin/true"},
                                      {}};
  // The probed program does nothing itself, so status 0 means the mounts and namespaces were made
  // and a program ran inside them. Failing to launch bubblewrap and a non-zero status are reported
  // as different reasons.
  const auto status = launcher.run_and_wait(probe);
  if (!status) return std::unexpected("bubblewrap could not be started: " + status.error().message());
  if (*status != 0) {
    return std::unexpected("bubblewrap cannot make a sandbox here (the probe ended with status " +
                           std::to_string(*status) + ")");
  }
  return {};
}

}  // namespace trovia::shell
