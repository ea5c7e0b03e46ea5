/*
 * Pins the values build_app_context puts into the application's context, so a changed version,
 * window size, policy or plugin setting shows up here. Most context tests build a fresh one and
 * read it; one also builds it on the helper thread. The last two tests are tables for the updater
 * setting checks and the version parser, and the plugin test passes the built-in settings through
 * those same checks.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include "context/config/app_context.h"
#include "context/config/plugin_config.h"
#include "src/platform/thread_stack.h"
#include "tessera/json/writer.h"

namespace trovia::context {
namespace {

TEST(AppContext, IdentityAndVersion) {
  const AppContext context = build_app_context();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(context.package_version(), (SemVer{0, 2, 8, "", ""}));
  EXPECT_EQ(context.package_version().to_string(), "0.2.8");
  EXPECT_EQ(context.config.version, "0.2.8");
  EXPECT_EQ(context.config.product_name, "trovia");
  EXPECT_EQ(context.config.identifier, "com.trovia");
  EXPECT_EQ(context.package_info.name, "trovia");
  EXPECT_EQ(context.config.frontend_dist, "../dist");
  EXPECT_EQ(context.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
}

TEST(AppContext, OneHiddenMainWindowAtSearch) {
  const AppContext context = build_app_context();
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.label, MAIN_WINDOW_LABEL);
  EXPECT_TRUE(w.create);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.url, "/search");
  EXPECT_EQ(w.title, "Trovia");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 1000);
  // The minimum equals the starting size, so the window can grow but not shrink below 1400 by
  // 1000.
  EXPECT_EQ(w.min_width, 1400);
  EXPECT_EQ(w.min_height, 1000);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.incognito || w.use_https_scheme);
  EXPECT_TRUE(w.accept_first_mouse && w.decorations && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.theme.has_value());
}

TEST(AppContext, IconAssetsAndPolicy) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.default_window_icon.width, 256u);
  EXPECT_EQ(context.default_window_icon.height, 256u);
  ASSERT_EQ(context.default_window_icon.rgba.size(), 262144u);
  // Transparent corner, opaque accent centre-left of the ring.
  EXPECT_EQ(context.default_window_icon.rgba[3], 0);
  // Row 200, column 60 at 4 bytes per pixel: (51200 + 60) * 4 = 205040, with blue at offset 2 and
  // alpha at 3. The size assertion above (256 * 256 * 4) keeps these reads in range.
  const std::size_t inside = (200 * 256 + 60) * 4;
  EXPECT_EQ(context.default_window_icon.rgba[inside + 3], 255);
  EXPECT_EQ(context.default_window_icon.rgba[inside + 2], 0xfc);
  EXPECT_FALSE(context.tray_icon.has_value());
  ASSERT_EQ(context.assets, &EmbeddedAssets::built_in());
  EXPECT_TRUE(context.assets->get("/search.html").has_value());
  ASSERT_TRUE(context.config.security.content_security_policy.has_value());
  EXPECT_TRUE(context.config.security.content_security_policy->starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  EXPECT_FALSE(context.config.security.freeze_prototype || context.config.security.with_global_api);
}

TEST(AppContext, PluginConfigurationInNameOrder) {
  const AppContext context = build_app_context();
  // An exact text comparison, so member order and the lack of spaces count too. The endpoint and
  // key are pasted in unescaped, which holds as long as neither needs JSON escaping.
  EXPECT_EQ(tessera::json::to_string(context.config.plugins),
            std::string(R"({"deep-link":{"desktop":{"schemes":["trovia"]}},"updater":{"endpoints":[")") +
                std::string(updater_endpoint()) + R"("],"pubkey":")" + std::string(updater_public_key()) + R"("}})");
  EXPECT_TRUE(valid_updater_endpoint(updater_endpoint()));
  EXPECT_TRUE(valid_minisign_public_key(updater_public_key()));
}

TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The lambda writes by reference to locals that are read right after the call, so the call must
  // not return before the thread has finished.
  platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK_BYTES, "probe", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  EXPECT_TRUE(other_thread);
  // At least, not exactly, because the system may round a stack size up.
  EXPECT_GE(stack, CONTEXT_THREAD_STACK_BYTES);
  EXPECT_EQ(build_app_context_on_context_thread().config.windows.at(0).label, "main");
}

TEST(PluginConfig, UpdaterSettingsThatTheBuildRefuses) {
  const std::string key(updater_public_key());
  // A port is allowed; plain http, an empty host, a query, another file name, a space or another
  // scheme is refused.
  struct Case {
    std::string_view endpoint;
    bool valid;
  } endpoints[] = {
      {"https://updates.example.com/latest.json", true},
      {"https://example.com:8443/trovia/latest.json", true},
      {"http://updates.example.com/latest.json", false},
      {"https:///latest.json", false},
      {"https://updates.example.com/latest.json?x", false},
      {"https://updates.example.com/releases.json", false},
      {"https://up dates.example.com/latest.json", false},
      {"ftp://updates.example.com/latest.json", false},
  };
  for (const Case& c : endpoints) EXPECT_EQ(valid_updater_endpoint(c.endpoint), c.valid) << c.endpoint;

  // The replacements at 0, 100 and 148 keep the length at 152, so they fail for their content and
  // not for their length; the cases of 151 and 153 characters test the length itself.
  struct KeyCase {
    std::string key;
    bool valid;
  } keys[] = {
      {key, true},
      {key.substr(0, 151), false},
      {key + "A", false},
      {"A" + key.substr(1), false},                       // not a minisign comment line
      {key.substr(0, 100) + "*" + key.substr(101), false},  // not Base64
      {key.substr(0, 148) + "=AAA", false},               // padding inside
  };
  for (const KeyCase& c : keys) EXPECT_EQ(valid_minisign_public_key(c.key), c.valid) << c.key;
}

TEST(SemVer, ParseTable) {
  struct Case {
    std::string_view text;
    std::optional<SemVer> parsed;
  } cases[] = {
      {"0.2.8", SemVer{0, 2, 8, "", ""}},
      {"1.0.0-rc.1+b5", SemVer{1, 0, 0, "rc.1", "b5"}},
      {"10.20.30+meta", SemVer{10, 20, 30, "", "meta"}},
      {"0.2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SemVer::parse(c.text), c.parsed) << c.text;
    // Formatting must give back the very text that was parsed; refused inputs have no value to
    // format.
    if (c.parsed) {
      EXPECT_EQ(c.parsed->to_string(), c.text);
    }
  }
}

}  // namespace
}  // namespace trovia::context
