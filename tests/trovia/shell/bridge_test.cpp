/*
 * Checks both directions of the text exchange with the page: JSON messages parsed into token,
 * command and arguments, and replies, events and the start script built as text. A new token goes
 * into the script that is built for it.
 */
#include "src/shell/bridge.h"

#include <gtest/gtest.h>

namespace trovia::shell {
namespace {

TEST(Bridge, ReadsThePagesMessagesAndRefusesWhatIsNotOne) {
  const auto message = parse_page_message(R"({"token":"t1","cmd":"search_local_paginated","args":{"kw":"a"}})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->token, "t1");
  EXPECT_EQ(message->cmd, "search_local_paginated");
  ASSERT_NE(message->args.find("kw"), nullptr);
  EXPECT_EQ(message->args.find("kw")->str(), "a");

  // No token (a frame that posts to the handler itself) still parses: the access check refuses it.
  const auto bare = parse_page_message(R"({"cmd":"get_theme"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->token.empty());
  // Left-out arguments become an object, so looking up a key needs no special case.
  EXPECT_TRUE(bare->args.is_object());

  // In order: empty text, an array, a bare string, a command that is no string, no command, and
  // JSON cut short.
  for (std::string_view bad : {"", "[]", "\"get_theme\"", R"({"cmd":1})", R"({"token":"t"})", "{\"cmd\":"}) {
    EXPECT_FALSE(parse_page_message(bad)) << bad;
  }
}

TEST(Bridge, RepliesTellResultFromErrorAndTokensDiffer) {
  // A result goes in as ready JSON, while error text is quoted and escaped.
  EXPECT_EQ(reply_envelope(ui::CommandReply("{\"a\":1}")), R"({"ok":{"a":1}})");
  EXPECT_EQ(reply_envelope(ui::reply_null()), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(ui::reply_error("no \"such\" thing")), R"({"err":"no \"such\" thing"})");

  const std::string a = new_bridge_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, new_bridge_token());
  const std::string script = bridge_script(a);
  EXPECT_NE(script.find('"' + a + '"'), std::string::npos);
  // No placeholder may remain once the token is filled in.
  EXPECT_EQ(script.find("%TOKEN%"), std::string::npos);
  EXPECT_EQ(event_delivery_script("deep-link://new-url", R"(["trovia://x"])"),
            R"(window.__TROVIA_INTERNALS__ && window.__TROVIA_INTERNALS__.deliverEvent("deep-link://new-url", ["trovia://x"]);)");
}

}  // namespace
}  // namespace trovia::shell
