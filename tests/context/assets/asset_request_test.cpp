/*
 * Pins down the way from a request string to an embedded file: the key made from the request, the
 * file picked for that key or in its place, its content type, and the security policy sent with a
 * page. Most lookups run against the assets built into the program, so the expected keys must
 * exist there; a small hand-made table covers a set with no index page. Tests that read the log
 * open their capture before making the request, as they check the lines that the request itself
 * writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/assets/asset_request.h"
#include "tessera/log/log.h"

namespace trovia::context {
namespace {

// A key with no file of its own is tried with ".html" added, and failing that the index page is
// served. So "/setting/" becomes "/setting" and then "/setting.html", while "/Search.html" ends at
// the index because case matters.
TEST(AssetRequest, ResolutionTable) {
  struct Case {
    std::string_view request;
    std::string_view key;
  } cases[] = {
      {"/search", "/search.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/setting/", "/setting.html"},
      {"/setting?tab=bindings", "/setting.html"},
      {"/search?_rsc=1a2b", "/search.html"},
      {"/search.html#top", "/search.html"},
      {"/Search.html", "/index.html"},
      {"/%73earch.html", "/search.html"},
      {"/templates/auth_page_zh.html", "/templates/auth_page_zh.html"},
      {"/templates//auth_page_en.html", "/templates/auth_page_en.html"},
      {"/static/terms", "/static/terms.html"},
      {"/nowhere/at/all", "/index.html"},
      {"/%zz", "/index.html"},
      {"/404", "/404.html"},
  };
  for (const Case& c : cases) {
    const auto response = serve_asset_request(EmbeddedAssets::built_in(), c.request);
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(response->key, c.key) << c.request;
    // Comparing the body as well catches an answer that names the right key but carries the bytes
    // of another file.
    EXPECT_EQ(response->body, *EmbeddedAssets::built_in().get(c.key)) << c.request;
  }
}

// This is the key before any file is looked up, so "/a/b/" gives "/a/b" with no ".html". Escapes
// are decoded, "%2F" becoming an ordinary slash, but the incomplete "%4" stays as written. The
// lone byte from "%FF" turns into the three bytes of U+FFFD.
TEST(AssetRequest, KeyForRequest) {
  struct Case {
    std::string_view request;
    std::string_view key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},
      {"/a/b/", "/a/b"},
      {"/a%2Fb", "/a/b"},
      {"/%E6%96%87", "/\xE6\x96\x87"},
      {"/%FF", "/\xEF\xBF\xBD"},  // not UTF-8: replaced
      {"/%4", "/%4"},
      {"/x?y#z", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key_for_request(c.request), c.key) << c.request;
}

TEST(AssetRequest, FallbacksAreLoggedAtDebugLevel) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Debug);
  ASSERT_TRUE(serve_asset_request(EmbeddedAssets::built_in(), "/Search.html").has_value());
  const auto lines = capture.appender().lines();
  // The count is exact, so adding or dropping a log line on the fallback path means changing this
  // test. The last line must name the page finally served.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, tessera::log::Level::Debug);
    EXPECT_EQ(line.target, "trovia::context::assets");
  }
  EXPECT_NE(lines.back().message.find("/index.html"), std::string::npos);
}

TEST(AssetRequest, ATableWithoutIndexFailsWithAnError) {
  const AssetEntry entries[] = {{"/a.css", 0}};
  const AssetStream streams[] = {{0, 1, 0}};
  const std::uint8_t data[] = {0x06};  // an empty Brotli stream
  const EmbeddedAssets assets(AssetTable{entries, streams, data, {}});
  // Shows that the hand-made table can be read, so the failure below comes from the lacking index
  // page and not from a broken table.
  ASSERT_TRUE(assets.get("/a.css").has_value());
  tessera::log::ScopedCapture capture(tessera::log::Level::Debug);
  EXPECT_FALSE(serve_asset_request(assets, "/b.css").has_value());
  const auto lines = capture.appender().lines();
  ASSERT_FALSE(lines.empty());
  // Only the last line has to be an error; fallback steps may be logged before it at a lower
  // level.
  EXPECT_EQ(lines.back().level, tessera::log::Level::Error);
  // A direct hit needs no index page, so the same table still serves the file it has.
  EXPECT_TRUE(serve_asset_request(assets, "/a.css").has_value());
}

// A known extension settles the type even with no bytes to look at. "/blob" has none, so its first
// bytes decide, and bytes that match nothing give "application/octet-stream".
TEST(AssetRequest, ContentTypes) {
  struct Case {
    std::string_view key;
    // Heads with NUL bytes are given a length, since a view made from the bare literal would stop
    // at the first NUL. The MP4 literal is split after "\x18" because a hex escape takes in all
    // hex digits that follow, and the "f" of "ftyp" is one.
    std::string_view head;
    std::string_view type;
  } cases[] = {
      {"/search.html", "", "text/html"},
      {"/assets/main-1.js", "", "text/javascript"},
      {"/assets/main-1.css", "", "text/css"},
      {"/file.svg", "", "image/svg+xml"},
      {"/favicon.ico", "", "image/vnd.microsoft.icon"},
      {"/assets/search_bg_dark.png", "", "image/png"},
      {"/tutorial/tut01.mp4", "", "video/mp4"},
      {"/manifest.json", "", "application/json"},
      {"/search.txt", "", "text/plain"},
      {"/blob", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/blob", "<!doctype html><html>", "text/html"},
      {"/blob", std::string_view("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
      {"/blob", std::string_view("\0\0\0\x18" "ftypmp42", 12), "video/mp4"},
      {"/blob", "plain bytes", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
    EXPECT_EQ(content_type_for(c.key, {bytes, c.head.size()}), c.type) << c.key << " " << c.head;
  }
}

TEST(AssetRequest, HtmlOfABuildWithoutAccountsAllowsOnlyItsOwnOrigin) {
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();
  const auto page = serve_asset_request(assets, "/search");
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(page->content_security_policy.has_value());
  // The embedded build has no account server: no origin but its own anywhere.
  const PolicySources declared = declared_policy_sources(assets);
  EXPECT_TRUE(declared.script.empty() && declared.connect.empty() && declared.frame.empty());
  // Each hash brings its own leading space, so with no hashes the directive is plain "script-src
  // 'self'". The order of `script_hashes` counts, as the policy is compared as a whole string.
  std::string hashes;
  for (std::string_view hash : assets.script_hashes()) hashes += " " + std::string(hash);
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self'" + hashes +
                "; style-src 'self' 'unsafe-inline'; img-src 'self'; connect-src 'self'; frame-src 'none'; "
                "form-action 'none'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  EXPECT_EQ(page->content_security_policy->find("https:"), std::string::npos);
  EXPECT_EQ(page->content_type, "text/html");

  // An icon is not a page, so it must come without a policy.
  const auto icon = serve_asset_request(assets, "/favicon.ico");
  ASSERT_TRUE(icon.has_value());
  EXPECT_FALSE(icon->content_security_policy.has_value());
}

TEST(AssetRequest, OnlyPlainHttpsOriginsWidenThePolicy) {
  struct Case {
    std::string_view text;
    bool origin;
  };
  static constexpr Case cases[] = {
      {"https://apis.google.com", true},
      {"https://cdn.example.test:8443", true},
      {"http://apis.google.com", false},
      {"https://apis.google.com/", false},
      {"https://apis.google.com/js/api.js", false},
      {"https://*.google.com", false},
      {"https://apis.google.com 'unsafe-inline'", false},
      {"https://a.test; script-src *", false},
      {"https://APIS.google.com", false},
      {"https://", false},
      {"https://a.test:", false},
      {"https://a.test:123456", false},
      {"https://.a.test", false},
      {"'unsafe-eval'", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_https_origin(c.text), c.origin) << c.text;

  // Each line names one directive of three and one such origin; anything else is left out.
  const PolicySources parsed = parse_policy_sources(
      "connect-src https://api.example.test\r\n"
      "script-src https://apis.google.com\n"
      "\n"
      "frame-src https://docs.google.com\n"
      "default-src https://a.test\n"
      "connect-src https://a.test 'unsafe-inline'\n"
      "connect-src *\n"
      "script-src\n"
      "img-src https://img.test\n"
      "connect-src  https://double-space.test\n"
      "frame-src https://b.test");
  // Of the four connect-src lines one survives: the others hold a second source, a wildcard, or
  // two spaces after the directive. The survivor ends in "\r\n", and the carriage return must not
  // stay in the origin.
  EXPECT_EQ(parsed.connect, std::vector<std::string>{"https://api.example.test"});
  EXPECT_EQ(parsed.script, std::vector<std::string>{"https://apis.google.com"});
  // Origins keep the order of their lines, and the last line counts although no newline ends it.
  EXPECT_EQ(parsed.frame, (std::vector<std::string>{"https://docs.google.com", "https://b.test"}));

  const std::string_view hashes[] = {"'sha256-abc='"};
  const PolicySources sources{.script = {"https://apis.google.com"},
                              .connect = {"https://api.example.test", "https://b.test:8443"},
                              .frame = {"https://docs.google.com"}};
  // Hashes come before origins in script-src. The frame origin takes the place of 'none', which
  // the policy shows when no frame origin is given, because 'none' has no effect beside other
  // sources.
  EXPECT_EQ(content_security_policy(hashes, sources),
            "default-src 'self'; script-src 'self' 'sha256-abc=' https://apis.google.com; "
            "style-src 'self' 'unsafe-inline'; img-src 'self'; "
            "connect-src 'self' https://api.example.test https://b.test:8443; frame-src https://docs.google.com; "
            "form-action 'none'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
}

}  // namespace
}  // namespace trovia::context
