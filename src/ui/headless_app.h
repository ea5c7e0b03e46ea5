// The application handle of `trovia --invoke`: the program runs without its
// window, so it knows its version but every window or clipboard operation fails
// with kNeedsWindowText, and events have no page to go to.
#pragma once

#include <string>
#include <string_view>

#include "src/ui/app_handle.h"

namespace trovia::ui {

inline constexpr std::string_view kNeedsWindowText =
    "this command needs the trovia window: start trovia and run it from there, not through --invoke";

class HeadlessApp : public AppHandle {
 public:
  // `version`: the built-in version text; empty in a build without the built-in
  // context, where the commands that need it say that it is unknown.
  explicit HeadlessApp(std::string version) : version_(std::move(version)) {}

  std::string package_version() const override { return version_; }
  std::expected<void, std::string> show_main_window() override;
  std::expected<bool, std::string> is_window_visible() override;
  std::expected<void, std::string> write_clipboard(std::string text) override;
  // No page listens: the event is dropped (logged at Debug).
  void emit(std::string_view name, std::string payload_json) override;

 private:
  std::string version_;
};

}  // namespace trovia::ui
