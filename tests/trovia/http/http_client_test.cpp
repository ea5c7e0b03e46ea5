/*
 * Checks the client's URL rule by calling refuse_url on a table without fetching anything, then
 * runs get against a loopback server to check how statuses, bodies and the size limit come back.
 */
#include "src/http/http_client.h"

#include <gtest/gtest.h>

#include "tests/support/http_server.h"

namespace trovia::http {
namespace {

TEST(HttpClient, OnlyHttpsOrThisMachineIsAllowed) {
  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://updates.example.com/latest.json", true},
      {"HTTPS://Example.com/x", true},
      {"http://127.0.0.1:8080/logs/upload", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://example.com/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"http://127.0.0.1@example.com/x", false},
      {"http://10.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"https://exa mple.com/x", false},
      {"not a url", false},
      {"", false},
  };
  // refuse_url returns a value only when it refuses, hence the negation.
  for (const auto& row : rows) EXPECT_EQ(!refuse_url(row.url).has_value(), row.allowed) << row.url;
}

TEST(HttpClient, GetsBodiesAndRefusesOversizedOnes) {
  tessera::testing::LoopbackHttpServer server;
  server.route("/a", 200, "hello");
  server.route("/big", 200, std::string(1000, 'x'));
  const auto a = get(server.url("/a"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "hello");
  // An HTTP error status is still a successful result; only the status field tells it apart.
  EXPECT_EQ(get(server.url("/missing"))->status, 404);
  // The 1000-byte body passes the limit of 100, so the call yields an error instead of a shortened
  // body.
  const auto big = get(server.url("/big"), GetLimits{.max_body = 100});
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("longer than 100 bytes"), std::string::npos) << big.error();
  EXPECT_FALSE(get("http://example.com/x"));
}

}  // namespace
}  // namespace trovia::http
