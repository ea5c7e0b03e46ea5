#include "src/shell/navigation.h"

#include <gtest/gtest.h>

namespace trovia::shell {
namespace {

TEST(Navigation, OnlyTheUsersLinkClickLeavesForTheBrowser) {
  using V = NavigationVerdict;
  struct Case {
    Navigation navigation;
    V verdict;
  };
  const Case cases[] = {
      {{.uri = "trovia-app://app/setting?tab=profile"}, V::Show},
      {{.uri = "trovia-app://app/search", .link_clicked = true, .user_gesture = true}, V::Show},
      {{.uri = "about:blank"}, V::Show},
      {{.uri = "data:text/html,x"}, V::Show},
      {{.uri = "https://example.com/", .link_clicked = true, .user_gesture = true}, V::OpenInBrowser},
      {{.uri = "https://example.com/", .new_window = true, .link_clicked = true, .user_gesture = true},
       V::OpenInBrowser},
      // An <iframe src="http://…"> loads on its own: no click, no gesture.
      {{.uri = "http://127.0.0.1:9/"}, V::Refuse},
      // A script's click on a link, a script's window.open, a form, a redirect after a click.
      {{.uri = "https://example.com/", .link_clicked = true}, V::Refuse},
      {{.uri = "https://example.com/", .new_window = true, .user_gesture = true}, V::Refuse},
      {{.uri = "https://example.com/", .user_gesture = true}, V::Refuse},
      {{.uri = "https://example.com/", .link_clicked = true, .user_gesture = true, .redirect = true}, V::Refuse},
      // Our origin only by its exact prefix; our own pages never in a new window.
      {{.uri = "trovia-app://app.evil/"}, V::Refuse},
      {{.uri = "trovia-app://app/search", .new_window = true}, V::Refuse},
      {{.uri = "about:blank", .new_window = true}, V::Refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_navigation(c.navigation), c.verdict)
        << c.navigation.uri << " window " << c.navigation.new_window << " click " << c.navigation.link_clicked
        << " gesture " << c.navigation.user_gesture << " redirect " << c.navigation.redirect;
  }
}

TEST(Navigation, ARefusedSignInLinkReachesTheLogWithoutItsCode) {
  EXPECT_EQ(refused_navigation_message("trovia://oauth/callback?code=secret&state=s"),
            "navigation to trovia://oauth/callback?… refused");
  EXPECT_EQ(refused_navigation_message("trovia://oauth/callback?code=se cret%zz"),
            "navigation to trovia://oauth/callback?… refused");
  EXPECT_EQ(refused_navigation_message("https://example.com/a?b"), "navigation to https://example.com/a?b refused");
}

}  // namespace
}  // namespace trovia::shell
