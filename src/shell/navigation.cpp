/*
 * Sorts each navigation into show, open in the browser or refuse, from its URL and how it came
 * about, and words the log line for a refusal.
 */
#include "src/shell/navigation.h"

#include <fmt/format.h>

#include "src/shell/deep_links.h"
#include "src/shell/page_scheme.h"

namespace trovia::shell {

NavigationVerdict judge_navigation(const Navigation& n) {
  const bool inline_document = n.uri.starts_with("about:") || n.uri.starts_with("data:") || n.uri.starts_with("blob:");
  if (!n.new_window && (is_page_url(n.uri) || inline_document)) return NavigationVerdict::Show;
  // All three conditions must hold: a clicked link that was then redirected is refused.
  if (n.link_clicked && n.user_gesture && !n.redirect) return NavigationVerdict::OpenInBrowser;
  return NavigationVerdict::Refuse;
}

std::string refused_navigation_message(std::string_view uri) {
  return fmt::format("navigation to {} refused", redact_deep_link(uri));
}

}  // namespace trovia::shell
