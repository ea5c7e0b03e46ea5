#include "src/ui/headless_app.h"

#include "src/ui/command.h"
#include "tessera/log/log.h"

namespace trovia::ui {

std::expected<void, std::string> HeadlessApp::show_main_window() {
  return std::unexpected(std::string(kNeedsWindowText));
}

std::expected<bool, std::string> HeadlessApp::is_window_visible() {
  return std::unexpected(std::string(kNeedsWindowText));
}

// The clipboard of a desktop belongs to a running program: one that exits right
// after setting it would take the text with it.
std::expected<void, std::string> HeadlessApp::write_clipboard(std::string) {
  return std::unexpected(std::string(kNeedsWindowText));
}

void HeadlessApp::emit(std::string_view name, std::string) {
  LOG_DEBUG(kLogTarget, "event {} dropped: no window listens", name);
}

}  // namespace trovia::ui
