/*
 * Checks which targets the opener commands accept: a URL by its scheme, a path by its form, its
 * presence on disk and the scope of the grant. Each test gets an AccessGrant, from the access
 * table through grant_of or built by hand, and passes it with the target to check_open_url or
 * check_open_path. An accepted target comes back unchanged.
 */
#include "src/shell/opener.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace trovia::shell {
namespace {

AccessGrant grant_of(std::string_view command) {
  auto grant = check_access(access_table(), command, Caller{"main", true, true});
  // A refused command is reported here, and the caller then goes on with an empty grant.
  EXPECT_TRUE(grant) << command;
  return grant.value_or(AccessGrant{});
}

TEST(Opener, OpensOnlyUrlsOfTheAllowedSchemes) {
  const AccessGrant grant = grant_of("plugin:opener|open_url");
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/terms", true},
      {"http://example.com/", true},
      {"HTTPS://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"trovia://oauth/callback?code=x", false},
      {"ftp://example.com/", false},
      {"https:/example.com", false},  // not "https://"
      {"/home/user/file.txt", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto checked = check_open_url(c.url, grant);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
    if (checked) {
      EXPECT_EQ(*checked, c.url);
    }
  }
}

TEST(Opener, OpensOnlyExistingLocalFilesAndFoldersByAbsolutePath) {
  tessera::testing::TempDir dir;
  const std::string file = dir.str() + "/a file; with $(shell) chars.txt";
  std::ofstream(file) << "x";
  const AccessGrant grant = grant_of("plugin:opener|open_path");

  EXPECT_EQ(check_open_path(file, grant).value_or(""), file);
  EXPECT_EQ(check_open_path(dir.str(), grant).value_or(""), dir.str());
  // The last entry exists and is absolute, but is neither a regular file nor a folder.
  for (const std::string& refused : {dir.str() + "/missing.txt", std::string("relative/path.txt"), std::string(""),
                                     std::string("https://example.com/"), std::string("/dev/null")}) {
    const auto checked = check_open_path(refused, grant);
    EXPECT_FALSE(checked) << refused;
  }
}

TEST(Opener, APathOutsideTheCommandScopeIsRefused) {
  tessera::testing::TempDir dir;
  AccessGrant narrow;
  narrow.command_scope.allow = {"/nowhere/**"};
  EXPECT_FALSE(check_open_path(dir.str(), narrow));
  AccessGrant denied = grant_of("plugin:opener|open_path");
  const std::string pattern = dir.str() + "/**";
  // The test above shows that the table's grant accepts files in such a folder, so this pattern
  // causes the refusal: deny outweighs allow.
  denied.command_scope.deny = {pattern};
  std::ofstream(dir.str() + "/f") << "x";
  EXPECT_FALSE(check_open_path(dir.str() + "/f", denied));
}

}  // namespace
}  // namespace trovia::shell
