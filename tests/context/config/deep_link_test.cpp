/*
 * Runs command lines through recognise_deep_link and compares the answer. A link is accepted only
 * as the sole argument, with a listed scheme in either case and a well-formed address, and comes
 * back exactly as given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/config/deep_link.h"
#include "context/config/plugin_config.h"

namespace trovia::context {
namespace {

TEST(DeepLink, ArgumentTable) {
  const std::string_view schemes[] = {DEEP_LINK_SCHEME};
  // Accepted text is not normalised: TROVIA stays in capitals and %41 is not decoded. The trovia2
  // case shows that the whole scheme must match, not just its beginning.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  } cases[] = {
      {{"trovia://oauth/callback?code=abc&state=xyz"}, "trovia://oauth/callback?code=abc&state=xyz"},
      {{"trovia://oauth/callback"}, "trovia://oauth/callback"},
      {{"TROVIA://oauth/callback"}, "TROVIA://oauth/callback"},
      {{"trovia:oauth"}, "trovia:oauth"},
      {{"trovia://oauth/callback?code=%41"}, "trovia://oauth/callback?code=%41"},
      {{"trovia://oauth/callback", "trovia://oauth/callback"}, std::nullopt},
      {{"--minimized", "trovia://oauth/callback"}, std::nullopt},
      {{}, std::nullopt},
      {{"https://example.com/oauth/callback"}, std::nullopt},
      {{"trovia2://oauth/callback"}, std::nullopt},
      {{"trovia"}, std::nullopt},
      {{"C:\\Users\\me\\file.txt"}, std::nullopt},  // scheme "c": another scheme
      {{"trovia://[oauth/callback"}, std::nullopt},
      {{"trovia://oauth:port/callback"}, std::nullopt},
      {{"trovia://oauth/call back"}, std::nullopt},
      {{"trovia://oauth/callback?code=%4"}, std::nullopt},
      {{"1trovia://oauth"}, std::nullopt},
      {{"://oauth"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // args[0] does not exist for the empty command line, hence the placeholder.
    EXPECT_EQ(recognise_deep_link(c.args, schemes), c.link) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

}  // namespace
}  // namespace trovia::context
