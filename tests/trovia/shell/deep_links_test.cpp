/*
 * Checks how a link of the program's own scheme is taken from the start arguments and kept as the
 * current one, and how such links are shortened before they are logged. Taking a link is strict,
 * while hiding its query also covers malformed links.
 */
#include "src/shell/deep_links.h"

#include <gtest/gtest.h>

namespace trovia::shell {
namespace {

TEST(DeepLinks, OneLinkOfOurSchemeBecomesTheCurrentLink) {
  DeepLinks links;
  EXPECT_FALSE(links.current());
  const std::string link = "trovia://oauth/callback?code=abc&state=xyz";
  struct Case {
    std::vector<std::string> args;
    bool taken;
  };
  // The link must be the sole argument: a second one makes the whole list refused, even though the
  // first is valid. The scheme is matched without regard to case.
  const Case cases[] = {
      {{link}, true},
      {{"TROVIA://oauth/callback?code=1"}, true},
      {{link, "trovia://other"}, false},
      {{"https://example.com/"}, false},
      {{"--automation"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    DeepLinks fresh;
    const auto taken = fresh.take_arguments(c.args);
    EXPECT_EQ(taken.has_value(), c.taken) << (c.args.empty() ? "" : c.args[0]);
    // Both sides are optional, so this also checks that a refused list leaves no current link.
    EXPECT_EQ(fresh.current(), taken);
  }
  // A later start replaces the link; one without a link keeps it.
  links.take_arguments(std::vector<std::string>{link});
  links.take_arguments(std::vector<std::string>{"trovia://second"});
  links.take_arguments(std::vector<std::string>{"plain"});
  EXPECT_EQ(links.current(), "trovia://second");
}

TEST(DeepLinks, LogLinesHideTheQueryOfOurLinks) {
  struct Case {
    std::string_view arg;
    std::string_view logged;
  };
  // In links of our scheme the text is cut at the first ?, #, space, tab or non-ASCII byte, and
  // the cut is shown as ?…, even where no question mark stood. A leading space does not hide the
  // scheme, but trovian is another scheme and stays whole. The literal after \xA9 is split because
  // the c of code would otherwise be read as a further hex digit.
  const Case cases[] = {
      {"trovia://oauth/callback?code=abc&state=xyz", "trovia://oauth/callback?…"},
      {"Trovia://oauth/callback?code=abc", "Trovia://oauth/callback?…"},
      {"trovia://oauth/callback#code=abc", "trovia://oauth/callback?…"},
      {"trovia://oauth/callback", "trovia://oauth/callback"},
      {"https://example.com/?q=1", "https://example.com/?q=1"},
      // Malformed links of ours are hidden as well.
      {"trovia://oauth/callback?code=a%zz&state=x", "trovia://oauth/callback?…"},
      {"trovia://oauth/callback?code=a b&state=x", "trovia://oauth/callback?…"},
      {"trovia://oauth/callback?code=a\tb", "trovia://oauth/callback?…"},
      {"trovia://oauth/callback code=secret", "trovia://oauth/callback?…"},
      {"trovia://oauth/call\tback=secret", "trovia://oauth/call?…"},
      {"trovia://[oauth/callback?code=x", "trovia://[oauth/callback?…"},
      {" trovia://oauth/callback?code=x", " trovia://oauth/callback?…"},
      {"trovia:oauth?code=x", "trovia:oauth?…"},
      {"trovia://oauth/callback/\xC3\xA9" "code", "trovia://oauth/callback/?…"},
      {"trovian://x?code=1", "trovian://x?code=1"},
      {"--flag?x", "--flag?x"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_deep_link(c.arg), c.logged) << c.arg;

  const std::vector<std::string> args = {"trovia://oauth/callback?code=secret", "a \"quoted\" \\ path", "line\nbreak"};
  const std::string listed = redacted_argument_list(args);
  // In this raw string \n is a backslash and an n: a line break in an argument must be escaped, so
  // it cannot start a new log line.
  EXPECT_EQ(listed, R"(["trovia://oauth/callback?…", "a \"quoted\" \\ path", "line\nbreak"])");
  EXPECT_EQ(listed.find("secret"), std::string::npos);
  EXPECT_EQ(redacted_argument_list({}), "[]");
}

}  // namespace
}  // namespace trovia::shell
