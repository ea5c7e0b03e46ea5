// The desktop program's window with WebKit alone: what the start-up and idle-memory
// benchmarks set the program beside. It opens a window of the main window's size with one
// webview, set up as the shell sets up its own (the same graphics variables, the page
// painted on the processor, WebKit's sandbox wherever bubblewrap can make one, the shell's
// page script), showing a small page whose search box has the focus, and runs until it is
// ended.
//
// With TROVIA_FIRST_FRAME_REPORT naming a file, it writes the page's stages to it as the
// shell does, so that the benchmarks read both starts alike. No index, no commands, no tray:
// the difference from the program is what the program itself costs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/config/app_context.h"
#include "src/platform/environment.h"
#include "src/platform/process.h"
#include "src/shell/bridge.h"
#include "src/shell/webkit_environment.h"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Trovia</title>
<style>body { background: #2b2e39; color: #eee; font: 14px sans-serif; margin: 24px; }
input { width: 60%; font-size: 16px; padding: 6px; }</style></head>
<body><h1>Search</h1><input autofocus placeholder="Search"></body></html>)";

std::string report_file;

void on_stage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* message = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  trovia::shell::report_page_stage(report_file, message);
  g_free(message);
}

}  // namespace

int main(int argc, char** argv) {
  namespace shell = trovia::shell;
  // As the program does before any display is opened.
  (void)shell::settle_graphics_environment();
  const bool sandbox =
      shell::probe_webkit_sandbox(trovia::platform::system_launcher(), trovia::platform::process_environment())
          .has_value();
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("webkit_window: cannot open the display\n", stderr);
    return EXIT_FAILURE;
  }
  if (const char* report = std::getenv(std::string(shell::FIRST_FRAME_REPORT_ENV).c_str())) report_file = report;

  WebKitWebContext* context = webkit_web_context_new();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!report_file.empty()) {
    const std::string handler(shell::FIRST_FRAME_HANDLER);
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
    g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_stage), nullptr);
  }
  WebKitUserScript* script =
      webkit_user_script_new(shell::bridge_script(shell::new_bridge_token(), !report_file.empty()).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                             nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  GdkRGBA background{0x2B / 255.0, 0x2E / 255.0, 0x39 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);

  const trovia::context::AppContext app = trovia::context::build_app_context();
  const trovia::context::WindowConfig& config = app.config.windows.front();
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "trovia-app://app/search");
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return EXIT_SUCCESS;
}
