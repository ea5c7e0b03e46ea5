/*
 * Runs the desktop side on GTK and WebKitGTK: one long-lived object holds the main window, its web
 * view and the tray, and serves both the page and the program's other threads. A page message
 * enters at on_page_message, passes the access check and goes to run_plugin_command or the shared
 * dispatcher; its reply returns through answer. Toolkit calls belong to the main thread, so other
 * threads come in through post_to_main or on_main. Callers make the shell, start the page load and
 * then run the loop; work queued earlier waits until it runs.
 */
#include "src/shell/desktop/gtk_shell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "src/shell/access_table.h"
#include "src/shell/bridge.h"
#include "src/shell/navigation.h"
#include "src/shell/network_plugins.h"
#include "src/shell/opener.h"
#include "src/shell/page_scheme.h"
#include "src/shell/tray.h"
#include "src/shell/webkit_environment.h"
#include "src/ui/dispatch.h"
#include "tessera/json/writer.h"
#include "tessera/log/log.h"

namespace trovia::shell {

namespace {

// Bounds how long on_main keeps another thread waiting, so a stalled main loop gives the caller an
// error instead of holding it for good.
constexpr auto MAIN_LOOP_ANSWER_LIMIT = std::chrono::seconds(10);

using Work = std::function<void()>;


// Queues `work` behind everything already queued on the main loop.
void post_to_main(Work work) {
  // GLib lets any thread add a source. Sources of equal priority run in the order they were added,
  // which keeps events and replies in sequence; the default priority, above the usual idle one,
  // keeps redraws from holding the work back.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Work*>(p))();
        // The source runs once; its removal calls the destroy function below, which deletes the
        // heap copy of the work.
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer p) { delete static_cast<Work*>(p); });
}


std::string json_quoted(std::string_view s) {
  std::string out;
  tessera::json::append_quoted(out, s);
  return out;
}

// A missing key and a value of another type both give the empty text, so callers treat "" as not
// given.
std::string string_arg(const tessera::json::Value& args, std::string_view key) {
  const tessera::json::Value* v = args.find(key);
  return v != nullptr && v->is_string() ? v->str() : std::string();
}

// Only a JSON true counts: a missing key, null or the number 1 gives false.
bool bool_arg(const tessera::json::Value& args, std::string_view key) {
  const tessera::json::Value* v = args.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// One reply owed to the page; handed over on the main loop.
struct PendingReply {
  // A counted reference, taken in on_page_message and dropped in answer. Copies of this struct
  // share that one reference, so a pending reply must be answered exactly once.
  WebKitScriptMessageReply* reply;
  // The context in which the reply's value is made; held by a reference of its own, since a
  // command may reply long after the message handler has returned.
  JSCContext* js;
};

// Wraps a GtkWindow that GtkShell creates. The Window interface speaks in physical pixels and GTK
// in logical ones, so sizes and positions are multiplied by the scale factor on the way out and
// divided by it on the way in.
class GtkMainWindow final : public Window {
 public:
  explicit GtkMainWindow(GtkWindow* window) : window_(window) {}

  std::string_view label() const override { return context::MAIN_WINDOW_LABEL; }
  // This is GTK's own show/hide flag: a window that is minimised or covered by others still counts
  // as visible.
  DesktopResult<bool> is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
  DesktopResult<> show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  DesktopResult<> hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  DesktopResult<> set_focus() override {
    gtk_window_present(window_);
    // Keys go to the page, whose focused element (the search box) then takes them.
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_grab_focus(view);
    return {};
  }
  DesktopResult<> unminimize() override {
    gtk_window_deiconify(window_);
    return {};
  }
  DesktopResult<std::vector<Monitor>> available_monitors() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) monitors.push_back(describe(gdk_display_get_monitor(display, i), i));
    return monitors;
  }
  DesktopResult<std::optional<Monitor>> primary_monitor() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // GDK may know no primary monitor, as under Wayland; that is an empty answer, not an error.
    if (primary == nullptr) return std::optional<Monitor>();
    // The index is looked up so that the primary gets the same name here as in available_monitors,
    // for example "monitor 1" in both. Index 0 stands in when the list does not hold it.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == primary) return std::optional<Monitor>(describe(primary, i));
    }
    return std::optional<Monitor>(describe(primary, 0));
  }
  DesktopResult<CursorPosition> cursor_position() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window's own scale is applied: a pointer at 960, 540 with scale 2 is reported as 1920,
    // 1080.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return CursorPosition{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
  }
  DesktopResult<PhysicalSize> inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  }
  DesktopResult<> set_outer_position(std::int32_t x, std::int32_t y) override {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // The inverse of the scaling in cursor_position. Integer division drops the remainder: at
    // scale 2, x = 3841 becomes 1920. The move is a request that the window manager may adjust.
    gtk_window_move(window_, x / scale, y / scale);
    return {};
  }

 private:
  static Monitor describe(GdkMonitor* monitor, int index) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    // At scale 2, a monitor of 1920x1080 logical pixels at x = 1920 is described as 3840x2160 at x
    // = 3840.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK names no connector; the model with the index tells two monitors apart.
    return Monitor{fmt::format("{} {}", model != nullptr ? model : "monitor", index), g.x * scale, g.y * scale,
                   static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale)};
  }

  GtkWindow* window_;
};

// Whether a StatusNotifier host (the indicator area of the panel) is running.
bool indicator_host_running() {
  // Without a session bus there is no host; asking GIO for one would launch a bus daemon.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool bus_socket = runtime != nullptr && std::filesystem::exists(std::string(runtime) + "/bus");
  // Either a non-empty address or the socket in the runtime directory is enough to go on.
  if ((address == nullptr || *address == '\0') && !bus_socket) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Asks the bus whether the watcher's name has an owner, which does not start one. The call
  // blocks for at most 1000 ms; an error or a timeout leaves the result null and counts as no
  // host.
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  bool running = false;
  if (result != nullptr) {
    gboolean owned = FALSE;
    g_variant_get(result, "(b)", &owned);
    running = owned != FALSE;
    g_variant_unref(result);
  }
  g_object_unref(bus);
  return running;
}

// A close request of any window hides it and cancels the close.
gboolean on_close_requested_hide(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  // TRUE stops GTK's default handling, which would destroy the window together with the web view
  // in it.
  return TRUE;
}

// Shows the tray icon in one of two ways, an indicator or a status icon, with the same menu for
// both. The signal handlers reach the callbacks in icon_ through a raw pointer to this object, so
// it must neither move nor die while the icon is shown.
class GtkTray final : public TrayHost {
 public:
  explicit GtkTray(std::string icon_dir) : icon_dir_(std::move(icon_dir)) {}

  DesktopResult<> install(TrayIcon icon) override {
    // Stored before anything is built from it: the pixbuf below borrows the pixel bytes instead of
    // copying them, and the handlers call the callbacks from here later.
    icon_ = std::move(icon);
    menu_ = GTK_MENU(gtk_menu_new());
    for (const TrayMenuItem& item : icon_.menu) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      // Each widget owns a copy of its item's id, freed with the widget. The handler reads it
      // back, so one handler serves the whole menu.
      g_object_set_data_full(G_OBJECT(widget), "trovia-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "trovia-id"));
                         static_cast<GtkTray*>(self)->icon_.on_menu_event(id != nullptr ? id : "");
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    // Four bytes per pixel and no padding between rows: an icon 32 pixels wide has rows of 128
    // bytes. The null destroy function leaves the bytes with icon_.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon_.icon.width),
                                                 static_cast<int>(icon_.icon.height),
                                                 static_cast<int>(icon_.icon.width * 4), nullptr, nullptr);
    if (pixbuf == nullptr) return std::unexpected("the tray icon's image could not be made");
    // The choice is made once, at installation; a host that starts later does not turn a status
    // icon into an indicator.
    DesktopResult<> installed = indicator_host_running() ? install_indicator(pixbuf) : install_status_icon(pixbuf);
    g_object_unref(pixbuf);
    return installed;
  }

 private:
  DesktopResult<> install_indicator(GdkPixbuf* pixbuf) {
    std::error_code ec;
    // The error code is not looked at here: without the directory the save below fails, and that
    // failure is reported.
    std::filesystem::create_directories(icon_dir_, ec);
    const std::string file = icon_dir_ + "/trovia-tray.png";
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr)) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected("the tray icon could not be written: " + text);
    }
    // The icon is passed by name, without ".png", and looked up in icon_dir_, so the name must
    // stay in step with the file written above.
    indicator_ = app_indicator_new_with_path("com.trovia", "trovia-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_dir_.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // An indicator reports no clicks on its icon; the menu opens on any click.
    app_indicator_set_menu(indicator_, menu_);
    return {};
  }

  DesktopResult<> install_status_icon(GdkPixbuf* pixbuf) {
    LOG_WARN(kShellLogTarget, "no tray host (StatusNotifierWatcher) is running; the tray icon is a status icon, "
                         "shown only where a system tray exists");
    status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer p) {
                       auto* self = static_cast<GtkTray*>(p);
                       // A right press opens the menu and is not passed to on_icon_event.
                       if (e->button == 3 && e->type == GDK_BUTTON_PRESS) {
                         gtk_menu_popup_at_pointer(self->menu_, reinterpret_cast<GdkEvent*>(e));
                         return TRUE;
                       }
                       TrayIconEvent event;
                       event.button = button_of(e->button);
                       // GDK sends the plain presses of a double click as well, ahead of
                       // GDK_2BUTTON_PRESS, so the callback sees Click events before the
                       // DoubleClick. A triple press is dropped by the test below.
                       event.kind = e->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                                                 : TrayIconEvent::Kind::Click;
                       event.button_up = false;
                       if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS) self->icon_.on_icon_event(event);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(status_icon_, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer p) {
                       TrayIconEvent event;
                       event.button = button_of(e->button);
                       event.kind = TrayIconEvent::Kind::Click;
                       event.button_up = true;
                       static_cast<GtkTray*>(p)->icon_.on_icon_event(event);
                       return TRUE;
                     }),
                     this);
    return {};
  }

  // GDK counts 1 as left, 2 as middle and 3 as right; extra buttons, such as 8, are also reported
  // as Middle.
  static TrayIconEvent::Button button_of(guint button) {
    return button == 1 ? TrayIconEvent::Button::Left
                       : (button == 3 ? TrayIconEvent::Button::Right : TrayIconEvent::Button::Middle);
  }

  std::string icon_dir_;
  TrayIcon icon_;
  GtkMenu* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
};

// The variables of GtkShellOptions::own_variables; set once, before the shell exists, and
// read on the main loop only.
std::vector<std::string>& own_variables() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

// Joins two interfaces with different thread rules: the members of ShellApp belong to the main
// loop, while those of AppHandle that touch the window or the clipboard go through on_main and may
// be called from other threads. Signal handlers and queued work hold raw pointers to this object,
// so it has to outlive them.
class GtkShell final : public ShellApp, public ui::AppHandle {
 public:
  GtkShell(context::AppContext context, GtkShellOptions options, DeepLinks& deep_links)
      : context_(std::move(context)),
        options_(std::move(options)),
        deep_links_(deep_links),
        token_(new_bridge_token()),
        main_thread_(std::this_thread::get_id()),
        tray_(options_.app_data_dir + "/tray") {
    // An empty value counts as unset. This must come before create_window, which connects the
    // reporting handlers only when a file is named.
    if (const char* report = std::getenv(std::string(FIRST_FRAME_REPORT_ENV).c_str()); report != nullptr && *report) {
      first_frame_report_ = report;
    }
    report_stage("shell-start");
    create_window();
    report_stage("shell");
  }

  // ShellApp
  const context::AppContext& context() const override { return context_; }
  Window* main_window() override { return main_window_ ? &*main_window_ : nullptr; }
  void emit(std::string_view name, std::string payload_json) override {
    // On the main thread the event goes out at once; from other threads it is queued, in the order
    // of the calls.
    if (std::this_thread::get_id() == main_thread_) {
      deliver_event(name, payload_json);
    } else {
      // The name is copied because the view may point to text that is gone when the loop gets to
      // the work.
      post_to_main([this, name = std::string(name), payload = std::move(payload_json)] { deliver_event(name, payload); });
    }
  }
  void start_reindex() override {
    // Takes the same dispatcher as a command from the page. No page waits for this reply, so a
    // result is dropped and an error only logged.
    const bool started = ui::invoke_dispatch(ui::Invocation{
        "reindex", tessera::json::Value::object(), [](ui::CommandReply reply) {
          if (!reply) LOG_ERROR(kShellLogTarget, "reindex from the tray failed: {}", reply.error());
        }});
    if (!started) LOG_ERROR(kShellLogTarget, "reindex from the tray: command reindex not found");
  }
  [[noreturn]] void exit(int status) override {
    // _Exit runs no destructors or exit handlers and need not flush stdio, so the open streams are
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(status);
  }

  // AppHandle
  std::string package_version() const override { return context_.package_version().to_string(); }
  std::expected<void, std::string> show_main_window() override {
    return on_main<std::expected<void, std::string>>([this]() -> std::expected<void, std::string> {
      Window* window = main_window();
      // A missing window counts as success here, whereas is_window_visible reports it as an error.
      if (window == nullptr) return {};
      // Moved before it is shown, so that the window does not appear on one monitor and then jump
      // to another.
      move_window_to_cursor_monitor(*window);
      (void)window->show();
      (void)window->set_focus();
      return {};
    });
  }
  std::expected<bool, std::string> is_window_visible() override {
    return on_main<std::expected<bool, std::string>>([this]() -> std::expected<bool, std::string> {
      Window* window = main_window();
      if (window == nullptr) return std::unexpected("the main window does not exist");
      return window->is_visible();
    });
  }
  std::expected<void, std::string> write_clipboard(std::string text) override {
    // The text is moved into the work, which may still run after the caller has given up waiting.
    return on_main<std::expected<void, std::string>>([text = std::move(text)]() -> std::expected<void, std::string> {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<int>(text.size()));
      return {};
    });
  }

  TrayHost& tray() { return tray_; }

  // Kept apart from the constructor so that the caller can publish the AppHandle before the page
  // loads and sends commands.
  void start_page_load() { webkit_web_view_load_uri(view_, page_url(main_config().url).c_str()); }

  int run() {
    // gtk_main returns only after gtk_main_quit, which nothing here calls; the process ends
    // through exit instead.
    gtk_main();
    return EXIT_SUCCESS;
  }

 private:
  const context::WindowConfig& main_config() const {
    // The returned reference points into context_ and stays valid with it. A configuration without
    // the main window ends the process, so callers need no null case.
    for (const context::WindowConfig& w : context_.config.windows) {
      if (w.label == context::MAIN_WINDOW_LABEL) return w;
    }
    tessera::core::abort_with("the application context declares no main window");
  }

  // Runs `work` on the main loop and waits for its answer; at once when already there.
  template <typename R>
  R on_main(std::function<R()> work) {
    // Waiting here on the main thread would never end: the loop that has to run the work would be
    // the one blocked.
    if (std::this_thread::get_id() == main_thread_) return work();
    // Shared between the waiter and the queued work: after a timeout the work still runs and sets
    // its value, though nobody reads it any more.
    auto answer = std::make_shared<std::promise<R>>();
    std::future<R> future = answer->get_future();
    post_to_main([answer, work = std::move(work)] { answer->set_value(work()); });
    if (future.wait_for(MAIN_LOOP_ANSWER_LIMIT) != std::future_status::ready) {
      // This makes every R an expected with a text as its error. The error says that no answer
      // came in time, not that the work was cancelled.
      return std::unexpected("the window did not answer in time");
    }
    return future.get();
  }

  void create_window() {
    const context::WindowConfig& config = main_config();
    // Keeps WebKit's storage under the application's directory: with /data/app, site data goes to
    // /data/app/webview/data and the cache to /data/app/webview/cache.
    const std::string storage = options_.app_data_dir + "/webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (storage + "/data").c_str(), "base-cache-directory", (storage + "/cache").c_str(),
        nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Before the first web process starts; our scheme is answered here, outside the sandbox.
    if (options_.sandbox) {
      webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
      LOG_INFO(kShellLogTarget, "WebKit's sandbox is on");
    } else {
      LOG_WARN(kShellLogTarget, "WebKit's sandbox is off: {}", options_.sandbox.error());
    }
    webkit_web_context_register_uri_scheme(web_context_, std::string(PAGE_SCHEME).c_str(), &GtkShell::on_page_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Marks the scheme as secure, so that its pages are not treated as insecure content; the next
    // call lets cross-origin requests to it follow the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(PAGE_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(PAGE_SCHEME).c_str());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The variant with a reply makes postMessage return a promise in the page, which invoke()
    // waits on.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(BRIDGE_HANDLER).c_str(),
                                                                          nullptr);
    // The part behind the two colons is the handler's name and must equal BRIDGE_HANDLER;
    // otherwise the messages are not delivered to on_page_message.
    g_signal_connect(content, "script-message-with-reply-received::trovia", G_CALLBACK(&GtkShell::on_page_message),
                     this);
    if (!first_frame_report_.empty()) {
      // These messages need no answer, so the variant without a reply is enough.
      webkit_user_content_manager_register_script_message_handler(content, std::string(FIRST_FRAME_HANDLER).c_str());
      g_signal_connect(content, "script-message-received::troviaFirstFrame", G_CALLBACK(&GtkShell::on_first_frame),
                       this);
      // Emitted just before WebKit starts each web process.
      g_signal_connect(web_context_, "initialize-web-extensions",
                       G_CALLBACK(+[](WebKitWebContext*, gpointer p) { static_cast<GtkShell*>(p)->report_stage("web-process"); }),
                       this);
    }
    // The null lists mean that no URL is filtered out here; the script's own first line returns at
    // once on a page of another scheme.
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(token_, !first_frame_report_.empty()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page is painted on the processor (src/shell/webkit_environment.h says why).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context, the content manager and the automation flag can be set only while the view is
    // constructed, hence g_object_new with properties instead of setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both, so the ones from their creation are dropped.
    g_object_unref(content);
    g_object_unref(settings);
    GdkRGBA background{0x2B / 255.0, 0x2E / 255.0, 0x39 / 255.0, 1.0};  // the start-up screen's colour
    webkit_web_view_set_background_color(view_, &background);
    if (options_.automation) {
      // The driver ends its session by closing the view: the program ends with it.
      g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) { static_cast<GtkShell*>(p)->exit(0); }),
                       this);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                       // A new document has no listeners yet.
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(p)->listeners_.clear();
                     }),
                     this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
    // GTK takes the minimum width and height together as one hint, so a configuration that gives
    // only one of them sets no minimum.
    if (config.min_width && config.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(*config.min_width);
      hints.min_height = static_cast<int>(*config.min_height);
      gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_icon(window_, nullptr);
    if (!context_.default_window_icon.rgba.empty()) {
      const context::Image& icon = context_.default_window_icon;
      // The pixbuf borrows the pixels, here from context_, which lives as long as the window does.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Showing a window does not show its children. With the view shown now, a later show of the
    // window alone is enough.
    gtk_widget_show(GTK_WIDGET(view_));
    // Closing only hides: the application goes on in the tray.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&on_close_requested_hide), nullptr);
    // From here on main_window() returns the window instead of null.
    main_window_.emplace(window_);
    if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
  }

  static void on_page_request(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    self->report_stage("request", webkit_uri_scheme_request_get_uri(request));
    SchemeReply reply = answer_page_request(*self->context_.assets, webkit_uri_scheme_request_get_uri(request));
    // The body moves to the heap because WebKit may read the stream after this function has
    // returned. The free function below deletes the vector when the last reference to the bytes
    // goes.
    auto* body = new std::vector<std::uint8_t>(std::move(reply.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // The stream keeps its own reference; the size was read above, while this one was still held.
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the response's own, the content type with them.
    soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
    for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    // Other decisions, such as those about a response, are left to WebKit's default handling,
    // which is what FALSE asks for.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The verdict rests on how the navigation came about as well as on its address: a new window,
    // a clicked link, a user gesture or a redirect.
    const NavigationVerdict verdict = judge_navigation(Navigation{
        .uri = uri,
        .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        .link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .redirect = webkit_navigation_action_is_redirect(action) != FALSE,
    });
    if (verdict == NavigationVerdict::Show) return FALSE;
    // From here on the view does not follow the navigation, whatever happens to the address; the
    // TRUE at the end tells WebKit that the decision has been made.
    webkit_policy_decision_ignore(decision);
    auto* self = static_cast<GtkShell*>(p);
    // The shell itself is the caller here, so both caller checks are given as true. The address
    // must still pass check_open_url under the grant before it leaves for the browser.
    if (auto grant = check_access(access_table(), "plugin:opener|open_url", {context::MAIN_WINDOW_LABEL, true, true});
        verdict == NavigationVerdict::OpenInBrowser && grant && check_open_url(uri, *grant)) {
      self->launch_uri(uri, [uri](ui::CommandReply r) {
        if (!r) LOG_WARN(kShellLogTarget, "could not open {}: {}", redact_deep_link(uri), r.error());
      });
    } else {
      LOG_WARN(kShellLogTarget, "{}", refused_navigation_message(uri));
    }
    return TRUE;
  }

  // A stage of the page's start, "<stage> <URL>" (bridge_script).
  static void on_first_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    // The text is a fresh allocation that belongs to this function, hence the g_free once the line
    // is written.
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    report_page_stage(static_cast<GtkShell*>(p)->first_frame_report_, text);
    g_free(text);
  }

  // One line of FIRST_FRAME_REPORT_ENV's file, when it names one.
  void report_stage(std::string_view stage, std::string_view detail = {}) const {
    if (!first_frame_report_.empty()) report_start_stage(first_frame_report_, stage, detail);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "trovia");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // When the driver asks for a view it gets the existing one, so that it steers the program's
    // real page. This needs the view to have been created as controlled by automation.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       return static_cast<GtkShell*>(self)->view_;
                     }),
                     p);
  }

  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    // Both references are taken now because the answer may come from a worker long after this
    // handler has returned; answer gives them back.
    PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // Each way through this function uses it for one reply: it is called here, or handed to the
    // command, which then owes the reply. TRUE tells WebKit that the message is taken care of,
    // even while the answer is still to come.
    const auto answer = [self, pending](ui::CommandReply r) { self->answer(pending, std::move(r)); };
    if (!jsc_value_is_string(value)) {
      answer(ui::reply_error("the message is not a text"));
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::expected<PageMessage, std::string> message = parse_page_message(text);
    // The PageMessage holds its own copies, so the text can go before the result is looked at.
    g_free(text);
    if (!message) {
      answer(ui::reply_error(message.error()));
      return TRUE;
    }
    // Null while the view has no address; the caller then does not count as one of our pages.
    const char* uri = webkit_web_view_get_uri(self->view_);
    // Only the script we put into the top frame knows the token.
    const Caller caller{context::MAIN_WINDOW_LABEL, message->token == self->token_,
                        uri != nullptr && is_page_url(uri)};
    // Stands before both routes below, so plugin commands and ordinary commands alike need a
    // grant.
    std::expected<AccessGrant, std::string> grant = check_access(access_table(), message->cmd, caller);
    if (!grant) {
      LOG_WARN(kShellLogTarget, "{}", grant.error());
      answer(ui::reply_error(grant.error()));
      return TRUE;
    }
    if (is_plugin_command(message->cmd)) {
      self->run_plugin_command(message->cmd, message->args, *grant, answer);
      return TRUE;
    }
    // Copied, not moved: message->cmd is read again for the error after the invocation has been
    // handed over.
    std::string name = message->cmd;
    ui::Invocation invocation{std::move(name), std::move(message->args), answer};
    if (!ui::invoke_dispatch(std::move(invocation))) answer(ui::command_not_found(message->cmd));
    return TRUE;
  }

  // Hands a reply to the page, from whichever thread it comes.
  void answer(PendingReply pending, ui::CommandReply reply) {
    // The envelope is built on the calling thread, and only the text travels. The reply and the
    // JavaScript context are touched on the main loop alone, so a reply is queued even when it
    // comes from there.
    post_to_main([pending, text = reply_envelope(reply)] {
      JSCValue* value = jsc_value_new_string(pending.js, text.c_str());
      webkit_script_message_reply_return_value(pending.reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending.reply);
      g_object_unref(pending.js);
    });
  }

  using Answer = std::function<void(ui::CommandReply)>;

  // The first branch that matches either answers or hands the answer on to something that will. A
  // command that no branch and no network plugin takes is answered as not found, so the page's
  // promise does not stay open.
  void run_plugin_command(const std::string& cmd, const tessera::json::Value& args, const AccessGrant& grant,
                          const Answer& answer) {
    if (cmd == "plugin:event|listen") {
      const std::string event = string_arg(args, "event");
      if (event.empty()) return answer(ui::reply_error("listen needs an event name"));
      // Ids are not reused, even when a new document clears listeners_: if the old page had 1 and
      // 2, the new one starts at 3, and a late unlisten for 2 removes nothing of the new page.
      const std::uint64_t id = next_listener_id_++;
      listeners_.emplace(id, event);
      // The bare number is valid JSON and becomes the id that the page's listen() files its
      // handler under.
      return answer(std::to_string(id));
    }
    if (cmd == "plugin:event|unlisten") {
      const tessera::json::Value* id = args.find("eventId");
      // An unknown id or one of another type removes nothing and is still answered with null, so
      // unlisten can be repeated.
      if (id != nullptr && id->kind() == tessera::json::Kind::U64) listeners_.erase(id->as_u64());
      return answer(ui::reply_null());
    }
    if (cmd == "plugin:deep-link|get_current") {
      const std::optional<std::string> link = deep_links_.current();
      // A list with one link, the same shape as the payload of DEEP_LINK_EVENT; null when there
      // has been no link.
      return answer(link ? "[" + json_quoted(*link) + "]" : std::string("null"));
    }
    if (cmd == "plugin:clipboard-manager|write_text") {
      const tessera::json::Value* text = args.find("text");
      if (text == nullptr || !text->is_string()) return answer(ui::reply_error("write_text needs a text"));
      (void)write_clipboard(text->str());
      return answer(ui::reply_null());
    }
    if (cmd == "plugin:opener|open_path") {
      auto path = check_open_path(string_arg(args, "path"), grant);
      if (!path) return answer(ui::reply_error(path.error()));
      GFile* file = g_file_new_for_path(path->c_str());
      char* uri = g_file_get_uri(file);
      launch_uri(uri, answer);
      g_free(uri);
      g_object_unref(file);
      return;
    }
    if (cmd == "plugin:opener|open_url") {
      auto url = check_open_url(string_arg(args, "url"), grant);
      if (!url) return answer(ui::reply_error(url.error()));
      return launch_uri(*url, answer);
    }
    if (cmd == "plugin:dialog|open") return open_file_dialog(args, answer);
    if (cmd == "plugin:dialog|confirm") return confirm_dialog(args, answer);
    if (cmd == "plugin:process|restart") return restart(answer);
    if (cmd == "plugin:window|start_dragging") {
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_))));
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
      // Without a pointer or a realised window there is nothing to drag, and the page gets a plain
      // null instead of an error.
      if (pointer == nullptr || surface == nullptr) return answer(ui::reply_null());
      // The request travels from the page after its press: when the button is up again by
      // now (a plain click), a move begun here would have no release to end it and the
      // window would follow the pointer until the next click.
      GdkModifierType buttons{};
      gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
      if ((buttons & GDK_BUTTON1_MASK) == 0) return answer(ui::reply_null());
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The window manager carries on the move from here, starting at the pointer's position on
      // the screen, so the page is answered at once and not at the end of the drag.
      gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
      return answer(ui::reply_null());
    }
    if (cmd == "plugin:window|internal_toggle_maximize") {
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
      return answer(ui::reply_null());
    }
    // True means that the plugin has taken the command and its answer with it; answering again
    // here would release the reply twice.
    if (network_plugins_.run(cmd, args, answer)) return;
    answer(ui::command_not_found(cmd));
  }

  // The updater's install step: the verified package goes to the desktop's default
  // program for its kind (a package installer). Called off the main loop; waits
  // for the launch there.
  static std::expected<void, std::string> open_verified_package(const std::filesystem::path& package) {
    // Shared, because the queued function has to own something copyable and a promise is not.
    auto launched = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = launched->get_future();
    post_to_main([package, launched] {
      GFile* file = g_file_new_for_path(package.c_str());
      char* uri = g_file_get_uri(file);
      GError* error = nullptr;
      GAppLaunchContext* launch = user_launch_context();
      const bool started = g_app_info_launch_default_for_uri(uri, launch, &error);
      g_object_unref(launch);
      if (started) {
        launched->set_value({});
      } else {
        launched->set_value(std::unexpected(std::string(error != nullptr ? error->message : "no program opens the package")));
        g_clear_error(&error);
      }
      g_free(uri);
      g_object_unref(file);
    });
    // Waits without a limit. On the main loop this would never return, since the work that sets
    // the value could not run.
    return result.get();
  }

  // The launch context of a program opened for the user: the display's, without the
  // variables this process set for its own GTK and WebKit.
  static GAppLaunchContext* user_launch_context() {
    // The caller owns the returned context and has to release it.
    GAppLaunchContext* launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
    for (const std::string& name : own_variables()) g_app_launch_context_unsetenv(launch, name.c_str());
    return launch;
  }

  // Opens `uri` with the desktop's default program for it, through GIO.
  void launch_uri(const std::string& uri, const Answer& answer) {
    // The C callback can carry only a pointer, so the answer is copied to the heap; the callback
    // takes it back into a unique_ptr, which frees it on success and failure alike.
    auto* pending = new Answer(answer);
    GAppLaunchContext* launch = user_launch_context();
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), launch, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Answer> done(static_cast<Answer*>(p));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            (*done)(ui::reply_null());
          } else {
            (*done)(ui::reply_error(error != nullptr ? error->message : "the default program could not be started"));
            g_clear_error(&error);
          }
        },
        pending);
    g_object_unref(launch);
  }

  void open_file_dialog(const tessera::json::Value& args, const Answer& answer) {
    const tessera::json::Value* options = args.find("options");
    // The settings may be nested under "options" or stand directly among the arguments; both forms
    // are read the same way.
    const tessera::json::Value& o = options != nullptr ? *options : args;
    const bool directory = bool_arg(o, "directory");
    const bool multiple = bool_arg(o, "multiple");
    const std::string title = string_arg(o, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), window_,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
    if (const std::string start = string_arg(o, "defaultPath"); !start.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    // The copy of the answer belongs to the chooser and is deleted with it, so it is there when
    // the response arrives after this function has returned.
    g_object_set_data_full(G_OBJECT(chooser), "trovia-answer", new Answer(answer),
                           [](gpointer a) { delete static_cast<Answer*>(a); });
    // The flag is stored as a pointer value: 0 reads back as null, which the handler takes as
    // false.
    g_object_set_data(G_OBJECT(chooser), "trovia-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                       auto* done = static_cast<Answer*>(g_object_get_data(G_OBJECT(dialog), "trovia-answer"));
                       const bool many = g_object_get_data(G_OBJECT(dialog), "trovia-multiple") != nullptr;
                       // Stays null, meaning no choice, when the dialog is cancelled or closed.
                       std::string reply = "null";
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         std::string list = "[";
                         for (GSList* f = files; f != nullptr; f = f->next) {
                           if (list.size() > 1) list.push_back(',');
                           list += json_quoted(static_cast<const char*>(f->data));
                         }
                         list.push_back(']');
                         // The shape follows the request, not the number of files: with "multiple"
                         // one file gives ["/a"], without it "/a".
                         if (many) {
                           reply = list;
                         } else if (files != nullptr) {
                           reply = json_quoted(static_cast<const char*>(files->data));
                         }
                         g_slist_free_full(files, g_free);
                       }
                       (*done)(reply);
                       // GTK does not own a native dialog, so the reference from its creation is
                       // dropped here. The stored answer is deleted with the dialog, which is why
                       // this comes after the call.
                       g_object_unref(dialog);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void confirm_dialog(const tessera::json::Value& args, const Answer& answer) {
    const std::string kind = string_arg(args, "kind");
    // A kind other than these two, or none, shows a question.
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_QUESTION;
    // The message goes in through "%s", so a percent sign in the page's text is shown and not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", string_arg(args, "message").c_str());
    const std::string title = string_arg(args, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? context_.config.product_name.c_str() : title.c_str());
    const std::string cancel = string_arg(args, "cancelLabel");
    const std::string ok = string_arg(args, "okLabel");
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.empty() ? "Cancel" : cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
    g_object_set_data_full(G_OBJECT(dialog), "trovia-answer", new Answer(answer),
                           [](gpointer a) { delete static_cast<Answer*>(a); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       // Anything but the OK button counts as a no, including closing the dialog
                       // by its window frame or with Escape.
                       auto* done = static_cast<Answer*>(g_object_get_data(G_OBJECT(d), "trovia-answer"));
                       (*done)(response == GTK_RESPONSE_OK ? "true" : "false");
                       // Also deletes the stored answer, so it must follow the call.
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    // Shown without waiting, unlike gtk_dialog_run: the main loop goes on and the reply comes from
    // the handler above.
    gtk_widget_show(dialog);
  }

  // Replaces the process with a new start of the program; the lock and the socket close
  // with the old image, so the new one becomes the instance.
  void restart(const Answer& answer) {
    // The entries point into `program` and options_.argv, which must stay unchanged until execve
    // has read them. The arguments are those of the original start, the automation flag included
    // if it was given.
    std::vector<char*> argv;
    std::string program = "/proc/self/exe";
    argv.push_back(program.data());
    for (std::string& arg : options_.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Without the variables this process set for itself: the new start settles them again
    // as its own, not as the user's.
    std::vector<char*> env;
    for (char** var = environ; *var != nullptr; ++var) {
      const std::string_view entry(*var);
      // The '=' must follow the name directly: the name FOO removes FOO=1 but keeps FOOBAR=1.
      const bool own = std::any_of(own_variables().begin(), own_variables().end(), [&](const std::string& name) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
      });
      if (!own) env.push_back(*var);
    }
    env.push_back(nullptr);
    // A successful execve discards whatever still sits in the stdio buffers.
    std::fflush(nullptr);
    ::execve(program.c_str(), argv.data(), env.data());
    // Reached only when execve has failed, as a successful call does not return; the page then
    // gets the system's reason.
    answer(ui::reply_error(fmt::format("restart failed: {}", std::strerror(errno))));
  }

  void deliver_event(std::string_view name, std::string_view payload_json) {
    bool listened = false;
    // One script is sent however many listeners the event has, because deliverEvent in the page
    // goes through its handlers itself.
    for (const auto& [id, event] : listeners_) listened = listened || event == name;
    // An event that nobody listens for is dropped, not kept for a later listener.
    if (!listened) return;
    webkit_web_view_evaluate_javascript(view_, event_delivery_script(name, payload_json).c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Members are initialised in the order of their declaration: tray_ reads options_, and
  // network_plugins_ reads context_ and options_, so those two have to stay above them.
  context::AppContext context_;
  GtkShellOptions options_;
  DeepLinks& deep_links_;
  const std::string token_;
  // Taken in the constructor, so the shell must be made on the thread that later runs gtk_main;
  // emit and on_main decide by it.
  const std::thread::id main_thread_;
  GtkTray tray_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  // Empty until create_window is almost done, and built in place around window_.
  std::optional<GtkMainWindow> main_window_;
  // Main loop only: the page's event listeners by id.
  std::map<std::uint64_t, std::string> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::string first_frame_report_;  // empty: no report
  NetworkPlugins network_plugins_{context_, options_.app_data_dir, *this, open_verified_package};
};

GtkShell& make_gtk_shell(context::AppContext context, GtkShellOptions options, DeepLinks& deep_links) {
  // Copied first, because the next line moves the options away.
  own_variables() = options.own_variables;
  // Nobody deletes the shell: the signal handlers and queued work with raw pointers to it can run
  // until the process ends.
  return *new GtkShell(std::move(context), std::move(options), deep_links);
}

void start_page_load(GtkShell& shell) { shell.start_page_load(); }

ShellApp& shell_app(GtkShell& shell) { return shell; }
ui::AppHandle& app_handle(GtkShell& shell) { return shell; }
TrayHost& tray_host(GtkShell& shell) { return shell.tray(); }
int run_main_loop(GtkShell& shell) { return shell.run(); }

void deliver_deep_link(GtkShell& shell, const std::string& link) {
  // A page that does not listen yet misses this event, but can still fetch the link with
  // plugin:deep-link|get_current if DeepLinks has taken it.
  shell.emit(DEEP_LINK_EVENT, "[" + json_quoted(link) + "]");
}

// Queues even when called on the main thread. Work given before run_main_loop therefore runs once
// the loop does, in the order it was given.
void run_on_main_loop(std::function<void()> work) { post_to_main(std::move(work)); }

}  // namespace trovia::shell
