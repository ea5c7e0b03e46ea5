/*
 * Puts callers and command names to the built-in access table and checks who is let through, and
 * with which scopes. A decision holds either the granted scopes or an error text, so the tests
 * first ask whether it has a value and only then read one side. The last test checks the table's
 * own order, and that each of its grants can be found.
 */
#include "src/shell/access_table.h"

#include <gtest/gtest.h>

namespace trovia::shell {
namespace {

// The caller with the widest rights here: window label, then top frame, then own origin. Other
// cases change one of these at a time.
constexpr Caller kMainPage{"main", true, true};

TEST(AccessTable, DecidesEachCallByCommandWindowFrameAndOrigin) {
  struct Case {
    std::string_view command;
    Caller caller;
    bool allowed;
  };
  // Each refusal differs from a granted call in one respect where possible. The key open_path_ is
  // one character longer than a granted key, so matching by prefix would wrongly let it in. The
  // setting window may call the dialog plugin but not get_theme, so the window is judged per
  // command.
  const Case cases[] = {
      // Granted plugin commands, in both windows of the capability.
      {"plugin:opener|open_path", kMainPage, true},
      {"plugin:dialog|confirm", {"setting", true, true}, true},
      {"plugin:event|listen", kMainPage, true},
      // Own commands: only window main.
      {"get_theme", kMainPage, true},
      {"get_theme", {"setting", true, true}, false},
      // Unknown keys, and keys the pages never call, are refused alike.
      {"plugin:nothing|here", kMainPage, false},
      {"plugin:shell|execute", kMainPage, false},
      {"plugin:webview|internal_toggle_devtools", kMainPage, false},
      {"plugin:process|exit", kMainPage, false},
      {"plugin:window|close", kMainPage, false},
      {"plugin:opener|open_path_", kMainPage, false},
      // Another window, a frame below the top one, a page of another origin.
      {"plugin:opener|open_url", {"other", true, true}, false},
      {"plugin:opener|open_url", {"main", false, true}, false},
      {"get_theme", {"main", false, true}, false},
      {"plugin:opener|open_url", {"main", true, false}, false},
      {"get_theme", {"main", true, false}, false},
      // The remembered passwords: only the main window's own top-frame page reads them.
      {"get_remembered_password", kMainPage, true},
      {"get_remembered_password", {"main", true, false}, false},
      {"get_remembered_password", {"main", false, true}, false},
      {"save_remembered_password", {"setting", true, true}, false},
      {"save_remembered_password", {"main", true, false}, false},
  };
  for (const Case& c : cases) {
    const auto decision = check_access(access_table(), c.command, c.caller);
    EXPECT_EQ(decision.has_value(), c.allowed)
        << c.command << " from " << c.caller.window_label << " top=" << c.caller.top_frame
        << " own=" << c.caller.own_origin << (decision ? "" : ": " + decision.error());
    if (!decision) {
      // A refusal must name the command, so that the message alone tells which call was turned
      // down.
      EXPECT_NE(decision.error().find(c.command), std::string::npos) << decision.error();
    }
  }
}

TEST(AccessTable, OpenPathCarriesItsPathScopeAndTheOpenersUrlPatterns) {
  const auto path = check_access(access_table(), "plugin:opener|open_path", kMainPage);
  ASSERT_TRUE(path);
  // The path pattern belongs to this one command, while the URL patterns are shared by both opener
  // commands; open_url therefore has an empty command scope below.
  EXPECT_EQ(path->command_scope.allow, std::vector<std::string_view>{"**/*"});
  const std::vector<std::string_view> urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  EXPECT_EQ(path->global_scope.allow, urls);

  const auto url = check_access(access_table(), "plugin:opener|open_url", kMainPage);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->command_scope.allow.empty());
  EXPECT_EQ(url->global_scope.allow, urls);

  // Another plugin's command is granted too, but must not pick up the opener's URL patterns.
  const auto clipboard = check_access(access_table(), "plugin:clipboard-manager|write_text", kMainPage);
  ASSERT_TRUE(clipboard);
  EXPECT_TRUE(clipboard->global_scope.allow.empty());
}

TEST(AccessTable, KeysAreSortedSoLookupFindsEveryGrant) {
  const AccessTable& table = access_table();
  for (std::size_t i = 1; i < table.allowed.size(); ++i) {
    // Strictly less also rules out duplicate keys.
    EXPECT_LT(table.allowed[i - 1].key, table.allowed[i].key);
  }
  // Every key is tried from the main window, so a grant meant only for another window would fail
  // here.
  for (const Grant& grant : table.allowed) EXPECT_TRUE(check_access(table, grant.key, kMainPage)) << grant.key;
}

}  // namespace
}  // namespace trovia::shell
