// What the commands ask of the running application: its main window, the
// clipboard, its version and the events it sends to the pages.
//
// The desktop shell implements it (src/shell); `trovia --invoke` runs without a
// window and gives the commands a handle whose window operations fail with a
// text saying that they need the running program.
//
// Concurrency: every member may be called from any thread (command bodies run on
// the dispatcher's workers, the crawl on its own threads). An implementation
// that must act on a UI thread posts the work there; `emit` only queues the
// event and never waits for the page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace trovia::ui {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application's version in its Semantic Versioning text ("0.6.1").
  virtual std::string package_version() const = 0;

  // Shows the main window (placing it on the monitor of the cursor) and gives it
  // the focus; a window already shown is only brought forward.
  virtual std::expected<void, std::string> show_main_window() = 0;
  virtual std::expected<bool, std::string> is_window_visible() = 0;

  // Puts `text` on the desktop's clipboard.
  virtual std::expected<void, std::string> write_clipboard(std::string text) = 0;

  // Sends the event `name` with the JSON text `payload` to every page that
  // listens for it.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

}  // namespace trovia::ui
