// What the main view does with a navigation, whoever asked for it:
//
//   uri                          how it came                          verdict
//   trovia-app://app/setting     any navigation in the view           Show
//   about:blank, data:, blob:    a navigation in the view             Show
//   https://example.com/         the user clicked a link              OpenInBrowser
//   https://example.com/         an <iframe>'s load, a script, a      Refuse
//                                redirect, a form, a window.open
//
// The view shows only our own pages. A page of another origin never loads in it, in a frame
// or otherwise; it reaches the system's browser only when the user clicked a link to it.
#pragma once

#include <string>
#include <string_view>

namespace trovia::shell {

struct Navigation {
  std::string_view uri;
  bool new_window = false;    // asks for a window of its own (a link's target, window.open)
  bool link_clicked = false;  // the navigation is a link's activation
  bool user_gesture = false;  // and the user's own input started it, not a script
  bool redirect = false;      // a server or a page sent it on from another URL
};

enum class NavigationVerdict { Show, OpenInBrowser, Refuse };

NavigationVerdict judge_navigation(const Navigation& navigation);

// The log line for a navigation that was not shown, its link hidden if it is one of ours.
std::string refused_navigation_message(std::string_view uri);

}  // namespace trovia::shell
