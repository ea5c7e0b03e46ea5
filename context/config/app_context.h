// The application context: everything the desktop shell is started with, built once from
// constants by build_app_context and handed to the shell, which keeps it unchanged for the
// whole run. Nothing in it is read from a file.
//
// Thread safety: built on the context thread (build_app_context_on_context_thread) before the
// application exists; read-only afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/assets/embedded_assets.h"
#include "context/config/semver.h"
#include "tessera/json/value.h"

namespace trovia::context {

// The shell's window description; an absent optional is a key the description leaves out.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // an application path, served from the embedded assets
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<std::string> theme;  // absent: follows the system
  std::string title_bar_style = "Visible";
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier, additional_browser_args;
  bool shadow = true;
  bool incognito = false;
  std::optional<std::string> parent, proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
  std::optional<std::string> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
};

struct SecurityConfig {
  // Sent with every HTML document (see content_security_policy in asset_request.h).
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  bool with_global_api = false;      // no page-global object for the shell's page-side API
  bool asset_protocol = false;       // no protocol for reading local files
};

struct AppConfig {
  std::string product_name;
  std::string version;  // the text that package_version parses
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string frontend_dist;  // the static export the asset table was built from
  std::vector<std::string> bundle_icons;
  tessera::json::Value plugins;  // plugin name -> settings, in name order (plugin_config.h)
};

struct Image {
  std::span<const std::uint8_t> rgba;  // rows from the top, 8-bit RGBA
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string crate_name;
};

struct AppContext {
  AppConfig config;
  Image default_window_icon;
  std::optional<Image> tray_icon;  // none: the tray uses the default window icon
  const EmbeddedAssets* assets = nullptr;
  PackageInfo package_info;

  const SemVer& package_version() const { return package_info.version; }
};

// The label of the one window, which the shell looks the main window up by.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The stack of the thread that builds the context.
inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

// The 256 x 256 RGBA default window icon generated at build time.
Image default_window_icon();

// Builds the complete context from constants. A constant that does not parse stops the program.
AppContext build_app_context();

// build_app_context on a thread of its own with an 8 MiB stack, joined before returning.
AppContext build_app_context_on_context_thread();

}  // namespace trovia::context
