/*
 * Drives the token commands through a command fixture and checks both the reply and what the
 * credential store, the settings in memory and the preference file hold afterwards. A read tries
 * the credential store first and falls back to the `auth_token` key of the settings, moving a
 * token found there into the store. Storing and clearing need the settings lock as well, so a
 * poisoned lock stops them, while a read answered by the store still succeeds.
 */
#include "src/ui/token_commands.h"

#include <gtest/gtest.h>

#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

using TokenCommands = testing::CommandFixture;

// Passes the text through `reply_error`, so that it can be compared with what `rejection` takes
// out of a real reply.
std::string quoted(std::string_view text) { return reply_error(text).error(); }
// The rejection's text, or "" for a reply.
std::string rejection(const CommandReply& r) { return r ? "" : r.error(); }

TEST_F(TokenCommands, FreshInstallationHasNoToken) {
  EXPECT_EQ(call("get_stored_token"), reply_error("No auth token found"));
  EXPECT_EQ(ok("clear_stored_tokens"), "null");
}

TEST_F(TokenCommands, StoredTokenIsReadBackFromTheStoreOnly) {
  EXPECT_EQ(ok("store_token", R"({"token":"abc.def"})"), "null");
  EXPECT_EQ(ok("get_stored_token"), R"("abc.def")");
  EXPECT_EQ(credentials_->read(kAuthTokenCredential), "abc.def");
  // The token must not leak into the preference file.
  EXPECT_EQ(preference_text().find("abc.def"), std::string::npos);
  // Replacing keeps one entry.
  EXPECT_EQ(ok("store_token", R"({"token":"second"})"), "null");
  EXPECT_EQ(ok("get_stored_token"), R"("second")");
  EXPECT_EQ(credentials_->size(), 1u);
}

TEST_F(TokenCommands, EmptyTokenIsATokenNotAnAbsence) {
  EXPECT_EQ(ok("store_token", R"({"token":""})"), "null");
  EXPECT_EQ(ok("get_stored_token"), R"("")");
}

TEST_F(TokenCommands, TokenInTheSettingsMovesIntoTheStore) {
  {
    // The inner scope releases the write guard before the command runs, because the fallback read
    // takes the settings lock itself.
    auto w = settings_.write();
    w->ext["auth_token"] = "legacy";
    ASSERT_TRUE(user_setting::save_user_setting_to(*w, preference_));
  }
  EXPECT_EQ(ok("get_stored_token"), R"("legacy")");
  EXPECT_EQ(credentials_->read(kAuthTokenCredential), "legacy");
  EXPECT_FALSE(saved().ext.contains("auth_token"));
  // The copy in memory must lose the key too, or the next save would write the token back to the
  // file.
  EXPECT_FALSE(settings_.read()->ext.contains("auth_token"));
  EXPECT_EQ(ok("get_stored_token"), R"("legacy")");
}

TEST_F(TokenCommands, FailedMoveStillRepliesAndKeepsTheSettingsToken) {
  {
    auto w = settings_.write();
    w->ext["auth_token"] = "legacy";
    ASSERT_TRUE(user_setting::save_user_setting_to(*w, preference_));
  }
  credentials_->fail_with("keyring locked");
  EXPECT_EQ(ok("get_stored_token"), R"("legacy")");
  // The settings copy may go only once the store has accepted the token; otherwise a locked
  // keyring would lose it.
  EXPECT_EQ(saved().ext.at("auth_token"), "legacy");
}

TEST_F(TokenCommands, StoreFailureIsToldApartFromNoToken) {
  credentials_->fail_with("keyring locked");
  EXPECT_EQ(call("store_token", R"({"token":"t"})"), reply_error("keyring locked"));
  EXPECT_EQ(call("get_stored_token"), reply_error("keyring locked"));
  EXPECT_EQ(call("clear_stored_tokens"), reply_error("keyring locked"));
}

TEST_F(TokenCommands, ClearRemovesEntriesAndSettingsKeys) {
  ok("store_token", R"({"token":"t"})");
  ASSERT_TRUE(credentials_->write(kRefreshTokenCredential, "r").has_value());
  {
    auto w = settings_.write();
    w->ext["auth_token"] = "old";
    w->ext["refresh_token"] = "old-refresh";
    w->ext["auto_update"] = "1";
    ASSERT_TRUE(user_setting::save_user_setting_to(*w, preference_));  // a change follows the file
  }
  EXPECT_EQ(ok("clear_stored_tokens"), "null");
  EXPECT_EQ(credentials_->size(), 0u);
  const auto s = saved();
  EXPECT_FALSE(s.ext.contains("auth_token"));
  EXPECT_FALSE(s.ext.contains("refresh_token"));
  // Clearing takes out the two token keys and leaves unrelated settings alone.
  EXPECT_EQ(s.ext.at("auto_update"), "1");
  EXPECT_EQ(call("get_stored_token"), reply_error("No auth token found"));
}

TEST_F(TokenCommands, PoisonedSettingsLockIsAnErrorReplyAndChangesNothing) {
  ok("store_token", R"({"token":"kept"})");
  poison_settings();
  const std::string poisoned = quoted("poisoned lock: another task failed inside");
  EXPECT_EQ(rejection(call("store_token", R"({"token":"new"})")), poisoned);
  EXPECT_EQ(rejection(call("clear_stored_tokens")), poisoned);
  // Both commands failed before touching the store, so the earlier token is still there.
  EXPECT_EQ(credentials_->read(kAuthTokenCredential), "kept");
  // The token is in the store, so reading it needs no settings lock.
  EXPECT_EQ(ok("get_stored_token"), R"("kept")");
  // With the entry gone, the read falls back to the settings and meets the poisoned lock.
  ASSERT_TRUE(credentials_->remove(kAuthTokenCredential).has_value());
  EXPECT_EQ(rejection(call("get_stored_token")), poisoned);
}

TEST_F(TokenCommands, MissingTokenArgumentIsRejected) {
  const CommandReply r = call("store_token", R"({"tok":"x"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("`token`"), std::string::npos) << r.error();
  EXPECT_EQ(credentials_->size(), 0u);
}

}  // namespace
}  // namespace trovia::ui
