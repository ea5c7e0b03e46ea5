#include "src/ui/password_commands.h"

#include <gtest/gtest.h>

#include "tests/trovia/shell/log_capture.h"
#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

using PasswordCommands = testing::CommandFixture;

TEST_F(PasswordCommands, EachAddressKeepsItsOwnPasswordUntilDeleted) {
  EXPECT_EQ(ok("get_remembered_password", R"({"email":"ann@example.com"})"), "null");
  EXPECT_EQ(ok("save_remembered_password", R"({"email":"ann@example.com","password":"s3cret!pw"})"), "null");
  // The address is taken exactly as typed: another case is another entry.
  EXPECT_EQ(ok("save_remembered_password", R"({"email":"Ann@example.com","password":"other"})"), "null");
  EXPECT_EQ(ok("get_remembered_password", R"({"email":"ann@example.com"})"), R"("s3cret!pw")");
  EXPECT_EQ(ok("get_remembered_password", R"({"email":"Ann@example.com"})"), R"("other")");
  EXPECT_EQ(credentials_->read("com.trovia/password/ann@example.com"), "s3cret!pw");

  // Saving again replaces; a password with quotes and non-ASCII comes back unchanged.
  EXPECT_EQ(ok("save_remembered_password", R"({"email":"ann@example.com","password":"\"neu\" 密码"})"), "null");
  EXPECT_EQ(ok("get_remembered_password", R"({"email":"ann@example.com"})"), R"("\"neu\" 密码")");
  EXPECT_EQ(credentials_->size(), 2u);

  EXPECT_EQ(ok("delete_remembered_password", R"({"email":"ann@example.com"})"), "null");
  EXPECT_EQ(ok("get_remembered_password", R"({"email":"ann@example.com"})"), "null");
  EXPECT_EQ(ok("get_remembered_password", R"({"email":"Ann@example.com"})"), R"("other")");
  // Deleting what is not there is done, not an error.
  EXPECT_EQ(ok("delete_remembered_password", R"({"email":"ann@example.com"})"), "null");
  // Nothing of it reaches the settings file; the sign-in token's entry is left alone.
  ok("store_token", R"({"token":"tok"})");
  EXPECT_EQ(ok("delete_remembered_password", R"({"email":"Ann@example.com"})"), "null");
  EXPECT_EQ(preference_text().find("other"), std::string::npos);
  EXPECT_EQ(ok("get_stored_token"), R"("tok")");
}

TEST_F(PasswordCommands, BadInputIsRefusedBeforeTheStoreIsTouched) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view error_part;
  };
  const std::string too_long = R"({"email":")" + std::string(kMaxRememberedEmailBytes - 4, 'a') + R"(@x.cn"})";
  const Case cases[] = {
      {"save_remembered_password", R"({"email":"","password":"pw1234"})", "the e-mail address is empty"},
      {"get_remembered_password", R"({"email":""})", "the e-mail address is empty"},
      {"delete_remembered_password", R"({"email":""})", "the e-mail address is empty"},
      {"get_remembered_password", R"({})", "`email`"},
      {"get_remembered_password", R"({"email":7})", "`email`"},
      {"save_remembered_password", R"({"email":"ann@example.com"})", "`password`"},
      {"save_remembered_password", R"({"email":"ann@example.com","password":""})", "the password is empty"},
      // A NUL would end the entry's name early, folding two addresses into one entry.
      {"save_remembered_password", R"({"email":"a\u0000@x.cn","password":"pw1234"})", "control character"},
      {"get_remembered_password", R"({"email":"a\n@x.cn"})", "control character"},
      {"get_remembered_password", too_long, "longer than 254 bytes"},
  };
  for (const Case& c : cases) {
    const CommandReply r = call(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.args;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.args << " -> " << r.error();
  }
  EXPECT_EQ(credentials_->size(), 0u);
  // The longest address allowed is still one.
  const std::string longest(kMaxRememberedEmailBytes - 5, 'a');
  EXPECT_EQ(ok("get_remembered_password", R"({"email":")" + longest + R"(@x.cn"})"), "null");
}

TEST_F(PasswordCommands, StoreFailureIsRepliedAndNeverLogsThePassword) {
  shell::testing::LogCapture log;
  credentials_->fail_with("keyring locked");
  EXPECT_EQ(call("save_remembered_password", R"({"email":"ann@example.com","password":"hunter22!"})"),
            reply_error("keyring locked"));
  // A store that fails is not a store without the password.
  EXPECT_EQ(call("get_remembered_password", R"({"email":"ann@example.com"})"), reply_error("keyring locked"));
  EXPECT_EQ(call("delete_remembered_password", R"({"email":"ann@example.com"})"), reply_error("keyring locked"));
  ASSERT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("hunter22"), std::string::npos) << line;
}

}  // namespace
}  // namespace trovia::ui
