/*
 * Assembles the application context from compiled-in constants, the embedded assets and the plugin
 * settings. build_app_context does all the work on the calling thread; the second entry point runs
 * the same function on a thread with a larger stack and moves the result out. The content security
 * policy is computed from the same asset object that the context then points to, so the two belong
 * together.
 */
#include "context/config/app_context.h"

#include <utility>

#include "context/assets/asset_request.h"
#include "context/config/plugin_config.h"
#include "src/platform/thread_stack.h"
#include "tessera/core/check.h"

namespace trovia::context {

namespace {

constexpr std::string_view VERSION = "0.2.8";

// Fields not set here keep the defaults of WindowConfig, so the window stays resizable and has no
// maximum size.
WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(MAIN_WINDOW_LABEL);
  w.create = true;
  w.url = "/search";
  w.drag_drop_enabled = true;
  w.center = true;
  w.width = 1400;
  w.height = 1000;
  // The window cannot be made smaller than its first size.
  w.min_width = 1400;
  w.min_height = 1000;
  w.title = "Trovia";
  w.focus = true;
  // Created hidden: the front end shows it once its first page is ready.
  w.visible = false;
  w.decorations = true;
  w.accept_first_mouse = true;
  w.shadow = true;
  // The webview keeps its storage between runs; the front end's saved state needs it.
  w.incognito = false;
  w.use_https_scheme = false;
  w.allow_link_preview = true;
  return w;
}

}  // namespace

AppContext build_app_context() {
  const std::optional<SemVer> version = SemVer::parse(VERSION);
  // Stopping here is what allows *version to be dereferenced below.
  if (!version) tessera::core::abort_with("内置版本号无法解析");
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();

  AppContext context;
  context.config.product_name = "trovia";
  context.config.version = std::string(VERSION);
  context.config.identifier = "com.trovia";
  context.config.windows.push_back(main_window());
  context.config.security.content_security_policy = content_security_policy(assets);
  context.config.frontend_dist = "../dist";
  context.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"};
  context.config.plugins = plugin_configuration();
  context.default_window_icon = default_window_icon();
  // A borrowed pointer: the object is a function-local static in built_in, so copies of the
  // context can share it without owning it.
  context.assets = &assets;
  context.package_info = PackageInfo{"trovia", *version, "trovia"};
  return context;
}

AppContext build_app_context_on_context_thread() {
  std::optional<AppContext> built;
  // The lambda writes to a local of this function by reference, so the thread has to finish before
  // built is read.
  platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK_BYTES, "app-context", [&] { built = build_app_context(); });
  TESSERA_CHECK(built.has_value(), "the context thread built no context");
  // The explicit move is needed because *built is not a local variable itself; a plain return
  // would copy the whole context.
  return std::move(*built);
}

}  // namespace trovia::context
