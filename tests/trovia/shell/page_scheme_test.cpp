/*
 * Checks how a request on the app's own scheme becomes a reply with a status, type, body and
 * headers. Each URI is answered from the embedded asset table, and the body is compared with the
 * asset that stored reads straight from that table. A page that is not in the table gets the index
 * page, whereas another host or scheme gets an empty 404.
 */
#include "src/shell/page_scheme.h"

#include <gtest/gtest.h>

#include "context/assets/embedded_assets.h"

namespace trovia::shell {
namespace {

// An absent header reads as "", the same as one sent empty.
std::string header(const SchemeReply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  return "";
}

std::vector<std::uint8_t> stored(std::string_view key) {
  return context::EmbeddedAssets::built_in().get(key).value_or(std::vector<std::uint8_t>{});
}

TEST(PageScheme, AnswersEachRequestFromTheAssetTable) {
  const auto& assets = context::EmbeddedAssets::built_in();
  struct Case {
    std::string_view uri;
    std::string_view key;
    std::string_view type;
    bool policy;
  };
  // Query, fragment and a trailing slash are dropped before the lookup, and %73 is decoded to "s".
  // Keys are case-sensitive, so Search.html is unknown and gets the index page.
  const Case cases[] = {
      {"trovia-app://app/search", "/search.html", "text/html", true},
      {"trovia-app://app/search?_rsc=1#top", "/search.html", "text/html", true},
      {"trovia-app://app/setting/", "/setting.html", "text/html", true},
      {"trovia-app://app/", "/index.html", "text/html", true},
      {"trovia-app://app", "/index.html", "text/html", true},
      {"trovia-app://app/%73earch.html", "/search.html", "text/html", true},
      {"trovia-app://app/Search.html", "/index.html", "text/html", true},
      {"trovia-app://app/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon", false},
  };
  for (const Case& c : cases) {
    const SchemeReply reply = answer_page_request(assets, c.uri);
    EXPECT_EQ(reply.status, 200) << c.uri;
    EXPECT_EQ(reply.content_type, c.type) << c.uri;
    EXPECT_EQ(reply.body, stored(c.key)) << c.uri;
    // For an unknown key stored gives an empty vector, which would equal an empty body; this line
    // rules that match out.
    EXPECT_FALSE(reply.body.empty()) << c.uri;
    EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff") << c.uri;
    const std::string policy = header(reply, "Content-Security-Policy");
    EXPECT_EQ(!policy.empty(), c.policy) << c.uri;
    if (c.policy) {
      EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    }
  }
}

TEST(PageScheme, AnotherHostOnOurSchemeIsNotOurOrigin) {
  const auto& assets = context::EmbeddedAssets::built_in();
  // The hosts appx and app.evil begin with the right name, so comparing only a prefix would let
  // them in.
  for (std::string_view uri : {"trovia-app://other/search", "trovia-app://appx/search", "trovia-app://app.evil/",
                               "https://app/search"}) {
    EXPECT_FALSE(is_page_url(uri)) << uri;
    const SchemeReply reply = answer_page_request(assets, uri);
    EXPECT_EQ(reply.status, 404) << uri;
    EXPECT_TRUE(reply.body.empty()) << uri;
  }
  EXPECT_TRUE(is_page_url(page_url("/search")));
  EXPECT_EQ(page_url("/search"), "trovia-app://app/search");
}

}  // namespace
}  // namespace trovia::shell
